// The island's fonts on a private display: the capsule maps with its own glyphs while the
// worker still holds the full bake, which then swaps in.

#include <gtest/gtest.h>
#include <imgui.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "dgui/fonts.hpp"
#include "dgui/window.hpp"
#include "dtest/xsession.hpp"
#include "dtest/xvfb_fixture.hpp"
#include "ui/capsule_face.hpp"
#include "ui/island_fonts.hpp"

// The software GL driver leaves records of its JIT threads at exit, reported without a
// stack; the layer's own leaks are checked by the headless tests.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

namespace doz::dozada {
namespace {

// The worker's bakes wait here until the test lets them go.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;

    void pass() {
        std::unique_lock lock(mu);
        ++waiting;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
    bool held() {
        std::lock_guard lock(mu);
        return waiting > 0 && !open;
    }
};

bool has_all(const ImFont* f, std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = text[i];
        char32_t cp = c;
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (n > 1) {
            cp = c & (0x7F >> n);
            for (size_t k = 1; k < n; ++k)
                cp = (cp << 6) | (text[i + k] & 0x3F);
        }
        i += n;
        if (!f->FindGlyphNoFallback(ImWchar(cp)))
            return false;
    }
    return true;
}

// A common hanzi that no fixed text of the island holds: only the full bake has it.
char32_t only_in_full_bake(const dgui::FontOptions& o) {
    for (char32_t c : dgui::gb2312_hanzi()) {
        std::string s;
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
        if (o.text.find(s) == std::string::npos && o.first_text.find(s) == std::string::npos)
            return c;
    }
    return 0;
}

struct Seen {
    bool mapped_while_held = false;
    bool capsule_glyphs_while_held = false;
    bool full_glyph_while_held = true;
    int background_builds_while_held = -1;
    bool full_glyph_at_end = false;
    bool capsule_glyphs_at_end = false;
    int frames = 0;
};

// Draws the capsule's texts at its sizes; once the window is mapped with the worker held,
// looks at the fonts, lets the worker go and runs until the full atlas is in.
class Capsule : public dgui::App {
  public:
    Capsule(dtest::XSession& x, Gate& gate, Seen& seen, char32_t full)
        : x_(x), gate_(gate), s_(seen), full_(full) {}

    void frame(dgui::Shell& shell, const dgui::Frame&) override {
        ++s_.frames;
        shell.request_redraw_after(16);
        ImDrawList* dl = ImGui::GetBackgroundDrawList();
        const std::string text = "12:34 5月6日 周三 CPU 7% 内存 8% ↓9 KB/s ↑0 B/s";
        float y = 2;
        for (float em : kFaceSansSizes)
            dgui::draw_text(dl, {4, y += 2}, em, dgui::Color::rgb(0, 0, 0), text);
        for (float em : kFaceMonoSizes)
            dgui::draw_text(dl, {4, y += 2}, em, dgui::Color::rgb(0, 0, 0), text,
                            dgui::FontFamily::mono);
        dgui::Fonts& f = shell.fonts();
        auto capsule_glyphs = [&] {
            bool all = true;
            for (float em : kFaceSansSizes)
                all = all && has_all(f.font(em), text);
            for (float em : kFaceMonoSizes)
                all = all && has_all(f.mono(em), text);
            return all;
        };
        if (!released_) {
            if (gate_.held() && !x_.find_windows("zudor", true).empty()) {
                s_.mapped_while_held = true;
                s_.capsule_glyphs_while_held = capsule_glyphs();
                s_.full_glyph_while_held =
                    f.font(kFaceSansSizes[0])->FindGlyphNoFallback(ImWchar(full_)) != nullptr;
                s_.background_builds_while_held = f.stats().background_builds;
                gate_.release();
                released_ = true;
            }
        } else if (f.stats().swaps > 0) {
            s_.full_glyph_at_end =
                f.font(kFaceSansSizes[0])->FindGlyphNoFallback(ImWchar(full_)) != nullptr;
            s_.capsule_glyphs_at_end = capsule_glyphs();
            shell.request_close();
        }
        if (s_.frames > 20000)
            shell.request_close();
    }

  private:
    dtest::XSession& x_;
    Gate& gate_;
    Seen& s_;
    char32_t full_;
    bool released_ = false;
};

class IslandFontsXvfb : public dtest::XvfbTest {
  protected:
    IslandFontsXvfb() : XvfbTest("island-fonts-xvfb", dtest::Compositor::none) {}
};

TEST_F(IslandFontsXvfb, CapsuleMapsWithItsGlyphsBeforeTheFullBakeEnds) {
    Gate gate;
    dgui::FontOptions fo = island_font_options();
    fo.seen_file = dir() / "glyphs_seen.txt";
    fo.before_background_bake = [&] { gate.pass(); };
    const char32_t full = only_in_full_bake(fo);
    ASSERT_NE(full, 0u);

    dgui::WindowOptions o;
    o.title = "zudor";
    o.inner_size = {268, 90};
    o.position = dgui::IPoint{100, 100};
    auto shell = dgui::Shell::create(o, fo);
    ASSERT_TRUE(shell) << shell.error().message();
    ASSERT_TRUE((*shell)->fonts().has_cjk()) << "the test needs a CJK face (fonts-noto-cjk)";
    Seen seen;
    (*shell)->run([&](dgui::Shell&) { return std::make_unique<Capsule>(x(), gate, seen, full); });
    gate.release();  // in case the window never mapped

    EXPECT_TRUE(seen.mapped_while_held) << "no frame had the window mapped";
    EXPECT_TRUE(seen.capsule_glyphs_while_held);
    EXPECT_FALSE(seen.full_glyph_while_held);
    EXPECT_EQ(seen.background_builds_while_held, 0);
    EXPECT_EQ((*shell)->fonts().stats().builds_on_gui_thread, 1);
    EXPECT_TRUE(seen.full_glyph_at_end) << "the full atlas never swapped in";
    EXPECT_TRUE(seen.capsule_glyphs_at_end);
}

}  // namespace
}  // namespace doz::dozada
