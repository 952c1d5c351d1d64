#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dgui/fonts.hpp"
#include "dgui/window.hpp"
#include "dtest/xsession.hpp"
#include "dtest/xvfb_fixture.hpp"

// The software GL driver leaves two records of its JIT threads at exit, reported without
// a stack; the layer's own leaks are checked by the headless tests.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

using namespace dgui;
using dtest::Image;
using dtest::XSession;
namespace fs = std::filesystem;

namespace {

std::string utf8(char32_t c) {
    std::string s;
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
    return s;
}

const Color kPaper = Color::rgb(255, 255, 255);
const Color kInk = Color::rgb(20, 20, 20);

// Rows of 20 characters each.
std::vector<std::string> rows_of(const std::vector<char32_t>& chars) {
    std::vector<std::string> rows((chars.size() + 19) / 20);
    for (size_t i = 0; i < chars.size(); ++i)
        rows[i / 20] += utf8(chars[i]);
    return rows;
}

bool blank(const Image& img) {
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            if (img.at(x, y) != kPaper)
                return false;
        }
    }
    return true;
}

// Equal but for the last bit of filtering (a new atlas moves each glyph's texels); a
// stand-in glyph differs by far more.
bool close_to(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height)
        return false;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        if (std::abs(int(a.rgb[i]) - int(b.rgb[i])) > 8)
            return false;
    }
    return true;
}

struct Seen {
    std::vector<Image> common_shots, fresh_shots;
    std::vector<double> gaps_ms;
    int builds_on_gui_thread = 0;
    int frames = 0;
    int swapped_at = 0;
};

// From frame 3 on draws 200 GB2312 characters (baked at start) in area A and 40 that the
// start bake lacks in area B, capturing both areas on every frame until the fresh atlas
// has been on screen for a while.
class Rows : public App {
  public:
    Rows(XSession& x, Seen& seen, std::vector<std::string> common, std::vector<std::string> fresh)
        : x_(x), s_(seen), common_(std::move(common)), fresh_(std::move(fresh)) {}

    void frame(Shell& shell, const Frame& f) override {
        auto now = std::chrono::steady_clock::now();
        if (s_.frames > 0)
            s_.gaps_ms.push_back(std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
        ++s_.frames;
        shell.request_redraw_after(16);
        ImDrawList* dl = ImGui::GetBackgroundDrawList();
        dl->AddRectFilled(ImVec2(0, 0), ImVec2(f.size.x, f.size.y), kPaper.to_u32());
        if (s_.frames >= 3) {
            float y = 10;
            for (const std::string& r : common_) {
                draw_text(dl, {10, y}, 13, kInk, r);
                y += 22;
            }
            y = 260;
            for (const std::string& r : fresh_) {
                draw_text(dl, {10, y}, 13, kInk, r);
                y += 22;
            }
        }
        if (s_.frames >= 4)
            capture();
        if (shell.fonts().stats().swaps > 0 && s_.swapped_at == 0)
            s_.swapped_at = s_.frames;
        s_.builds_on_gui_thread = shell.fonts().stats().builds_on_gui_thread;
        if ((s_.swapped_at > 0 && s_.frames > s_.swapped_at + 8) || s_.frames > 2000)
            shell.request_close();
    }

  private:
    void capture() {
        auto ws = x_.find_windows("字形", true);
        if (ws.size() != 1)
            return;
        auto g = x_.geometry(ws[0]);
        if (!g)
            return;
        if (auto a = x_.capture(IRect{g->x + 10, g->y + 10, 300, 220}))
            s_.common_shots.push_back(std::move(*a));
        if (auto b = x_.capture(IRect{g->x + 10, g->y + 260, 300, 44}))
            s_.fresh_shots.push_back(std::move(*b));
    }

    XSession& x_;
    Seen& s_;
    std::vector<std::string> common_, fresh_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace

class FontsXvfb : public dtest::XvfbTest {
  protected:
    FontsXvfb() : XvfbTest("dgui-fonts-xvfb", dtest::Compositor::none) {}
};

// Every frame shows the characters as the frame after does: the common set never passes
// through "?", and characters the start bake lacks stay blank until their glyphs arrive.
TEST_F(FontsXvfb, NoFrameShowsAStandInGlyph) {
    const auto& hanzi = gb2312_hanzi();
    ASSERT_EQ(hanzi.size(), 6763u);
    std::vector<char32_t> common;
    for (size_t i = 0; i < 200; ++i)
        common.push_back(hanzi[i * 33]);
    std::set<char32_t> gb(hanzi.begin(), hanzi.end());
    std::vector<char32_t> fresh;
    for (char32_t c = 0x8A00; c <= 0x9FFF && fresh.size() < 40; ++c) {
        if (!gb.count(c))
            fresh.push_back(c);
    }

    WindowOptions o;
    o.title = "字形";
    o.inner_size = {420, 320};
    o.position = IPoint{100, 100};
    FontOptions fo;
    fo.sizes = {13, 11, 11.5f, 12, 14, 15};
    fo.common_cjk = true;
    fo.seen_file = dir() / "glyphs_seen.txt";
    auto t0 = std::chrono::steady_clock::now();
    auto shell = Shell::create(o, fo);
    ASSERT_TRUE(shell) << shell.error().message();
    double create_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

    Seen seen;
    Seen* app = &seen;
    (*shell)->run(
        [&](Shell&) { return std::make_unique<Rows>(x(), seen, rows_of(common), rows_of(fresh)); });
    FontStats st = (*shell)->fonts().stats();
    EXPECT_GT(app->swapped_at, 0) << "the fresh atlas never arrived";
    EXPECT_EQ(app->builds_on_gui_thread, 1);

    ASSERT_GE(app->common_shots.size(), 5u);
    const Image& final_common = app->common_shots.back();
    EXPECT_FALSE(blank(final_common));
    size_t differing = 0;
    for (const Image& img : app->common_shots)
        differing += !blank(img) && !close_to(img, final_common);
    EXPECT_EQ(differing, 0u) << "frames with the common set drawn otherwise than at the end";

    const Image& final_fresh = app->fresh_shots.back();
    EXPECT_FALSE(blank(final_fresh));
    size_t stand_ins = 0;
    for (const Image& img : app->fresh_shots)
        stand_ins += !blank(img) && !close_to(img, final_fresh);
    EXPECT_EQ(stand_ins, 0u) << "frames with something else in place of the new characters";

    // gaps_ms[k] ends frame k + 2 (1-based): the swap and the upload fall in the gap that
    // ends the swap frame.
    double swap_gap = app->swapped_at >= 2 ? app->gaps_ms[size_t(app->swapped_at - 2)] : 0;
    // The first frame drawn with the new texture ends in the gap after it.
    double after_gap = size_t(app->swapped_at - 1) < app->gaps_ms.size()
                           ? app->gaps_ms[size_t(app->swapped_at - 1)]
                           : 0;
    size_t worst =
        size_t(std::max_element(app->gaps_ms.begin(), app->gaps_ms.end()) - app->gaps_ms.begin());
    std::vector<double> gaps = app->gaps_ms;
    std::sort(gaps.begin(), gaps.end());
    std::cout << "shell create (start bake inside): " << create_ms << " ms; start bake "
              << st.start_bake_ms << " ms; texture " << st.texture_width << " x "
              << st.texture_height << "; background bake " << st.last_build_ms
              << " ms; swap on frame " << app->swapped_at << " of " << app->frames
              << "; frame gaps (capture included) median " << gaps[gaps.size() / 2] << " ms, max "
              << gaps.back() << " ms (ending frame " << worst + 2 << "), ending the swap frame "
              << swap_gap << " ms, of which the swap itself " << st.last_swap_ms << " ms; the next "
              << after_gap << " ms\n";
    shell->reset();
}
