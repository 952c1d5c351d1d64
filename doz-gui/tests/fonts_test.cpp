#include <gtest/gtest.h>
#include <imgui.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "dgui/fonts.hpp"
#include "dgui/layer.hpp"
#include "dgui/text_widgets.hpp"
#include "dtest/headless.hpp"
#include "dtest/temp_dir.hpp"
#include "dtest/xsession.hpp"

using namespace dgui;
using dtest::Headless;
namespace fs = std::filesystem;

namespace {

const std::vector<float> kSizes = {13, 11, 11.5f, 12, 14, 15};

std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

// The harness bakes once per test binary: every harness test shares these options.
const fs::path& harness_seen_file() {
    static const dtest::TempDir dir("dgui-fonts");
    static const fs::path p = dir / "glyphs_seen.txt";
    return p;
}

FontOptions program_options(const fs::path& seen) {
    FontOptions o;
    o.sizes = kSizes;
    o.mono_sizes = {12};
    o.common_cjk = true;
    o.text = "确定取消";
    o.seen_file = seen;
    return o;
}

Headless harness() {
    return Headless({800, 600}, program_options(harness_seen_file()));
}

// A Fonts object in a context of its own, destroyed before the context.
struct OwnFonts {
    ImGuiContext* ctx;
    std::unique_ptr<Fonts> fonts;
    explicit OwnFonts(FontOptions o) {
        ctx = ImGui::CreateContext();
        ImGui::SetCurrentContext(ctx);
        fonts = Fonts::create(std::move(o), 1.0f);
    }
    ~OwnFonts() {
        fonts.reset();
        ImGui::DestroyContext(ctx);
    }
};

// Characters of the face that GB2312 lacks (traditional and rare forms).
std::vector<char32_t> outside_gb2312(size_t n, const std::set<char32_t>& avoid) {
    std::set<char32_t> gb(gb2312_hanzi().begin(), gb2312_hanzi().end());
    std::vector<char32_t> out;
    for (char32_t c = 0x4E00; c <= 0x9FFF && out.size() < n; ++c) {
        if (!gb.count(c) && !avoid.count(c))
            out.push_back(c);
    }
    return out;
}

bool has_glyph(const ImFont* f, char32_t c) {
    return f->FindGlyphNoFallback(ImWchar(c)) != nullptr;
}

}  // namespace

TEST(FontsStartBake, EveryGb2312CharacterHasAGlyphAtEverySizeAndMissingOnesDrawBlank) {
    const auto& hanzi = gb2312_hanzi();
    ASSERT_EQ(hanzi.size(), 6763u);
    EXPECT_EQ(hanzi.front(), U'啊');  // row 16, cell 1
    EXPECT_EQ(hanzi.back(), U'齄');   // row 87, cell 94

    OwnFonts own(program_options({}));
    Fonts& f = *own.fonts;
    ASSERT_TRUE(f.has_cjk()) << "the tests need a CJK face (fonts-noto-cjk)";
    FontStats st = f.stats();
    std::cout << "start bake: " << st.start_bake_ms << " ms, texture " << st.texture_width << " x "
              << st.texture_height << " (" << double(st.texture_width) * st.texture_height / 1e6
              << " MB alpha, x4 as RGBA), " << st.glyphs << " glyphs\n";
    EXPECT_LE(st.texture_width, 8192);
    EXPECT_LE(st.texture_height, 8192);

    std::vector<ImFont*> all;
    for (float em : kSizes)
        all.push_back(f.font(em));
    all.push_back(f.mono(12));
    for (ImFont* font : all) {
        size_t missing = 0;
        for (char32_t c : hanzi)
            missing += !has_glyph(font, c);
        EXPECT_EQ(missing, 0u) << "font of " << font->FontSize << " px";
        // Symbol rows, fixed texts and Latin.
        for (char32_t c : {U'，', U'。', U'《', U'ぁ', U'α', U'Ж', U'确', U'A', U'é'})
            EXPECT_TRUE(has_glyph(font, c)) << std::hex << uint32_t(c);
        // Not baked yet: drawn as a blank one em wide, never as "?".
        const ImFontGlyph* g = font->FindGlyph(ImWchar(U'這'));
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->Codepoint, 0xFFFDu);
        EXPECT_FALSE(g->Visible);
        EXPECT_NE(font->FallbackChar, ImWchar('?'));
    }
    EXPECT_NEAR(f.font(13)->FindGlyph(ImWchar(U'這'))->AdvanceX, 13.0f, 0.5f);
    EXPECT_NEAR(f.font(13)->FindGlyph(ImWchar(U'中'))->AdvanceX, 13.0f, 0.5f);

    // The monospace family: equal advances for Latin, the CJK face merged after it.
    ImFont* mono = f.mono(12);
    ASSERT_NE(mono, f.font(12));
    EXPECT_EQ(mono->FindGlyph('i')->AdvanceX, mono->FindGlyph('M')->AdvanceX);
    EXPECT_NE(f.font(12)->FindGlyph('i')->AdvanceX, f.font(12)->FindGlyph('M')->AdvanceX);
    EXPECT_NEAR(mono->FindGlyph(ImWchar(U'中'))->AdvanceX, 12.0f, 0.5f);
}

// Sizes left out of the common set keep the base ranges, the fixed texts and the
// characters seen before, so what they draw is baked while the atlas is much smaller.
TEST(FontsStartBake, TheCommonSetGoesOnlyToTheSizesAskedFor) {
    dtest::TempDir dir("dgui-fonts-common");
    const fs::path seen = dir / "glyphs_seen.txt";
    std::ofstream(seen) << "啊";
    FontOptions o;
    o.sizes = {13, 11, 15};
    o.common_cjk = true;
    o.common_cjk_sizes = {13, 11};
    o.text = "确定";
    o.seen_file = seen;
    OwnFonts own(o);
    Fonts& f = *own.fonts;
    ASSERT_TRUE(f.has_cjk()) << "the tests need a CJK face (fonts-noto-cjk)";
    struct Case {
        char32_t c;
        bool at_13, at_11, at_15;
    };
    const Case cases[] = {
        {U'中', true, true, false},  // common set only
        {U'确', true, true, true},   // fixed text
        {U'啊', true, true, true},   // seen before
        {U'é', true, true, true},    // base ranges
        {U'，', true, true, true},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(has_glyph(f.font(13), k.c), k.at_13) << std::hex << uint32_t(k.c);
        EXPECT_EQ(has_glyph(f.font(11), k.c), k.at_11) << std::hex << uint32_t(k.c);
        EXPECT_EQ(has_glyph(f.font(15), k.c), k.at_15) << std::hex << uint32_t(k.c);
    }
    // Not baked at 15 yet: a blank one em wide, as any character not seen before.
    const ImFontGlyph* g = f.font(15)->FindGlyph(ImWchar(U'中'));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Codepoint, 0xFFFDu);
    const FontStats a = f.stats();
    // Drawn once, it is baked there too.
    f.note("中");
    ASSERT_TRUE(f.wait_idle(std::chrono::seconds(60)));
    ASSERT_TRUE(f.rebuild_if_needed(1.0f));
    EXPECT_TRUE(has_glyph(f.font(15), U'中'));
    EXPECT_TRUE(has_glyph(f.font(13), U'中'));

    OwnFonts everywhere([&] {
        FontOptions all = o;
        all.common_cjk_sizes.clear();
        return all;
    }());
    const FontStats b = everywhere.fonts->stats();
    EXPECT_LT(double(a.texture_width) * a.texture_height,
              0.75 * double(b.texture_width) * b.texture_height);
}

TEST(FontsBackgroundBake, NewCharactersAreBakedOffTheFrameSwappedInAndRemembered) {
    Headless h = harness();
    Fonts& f = h.fonts();
    std::vector<char32_t> fresh = outside_gb2312(200, {});
    ASSERT_EQ(fresh.size(), 200u);
    for (char32_t c : fresh)
        ASSERT_FALSE(has_glyph(f.font(13), c));
    std::vector<std::string> rows(10);
    for (size_t i = 0; i < fresh.size(); ++i)
        rows[i / 20] += utf8(fresh[i]);

    ImFont* before = f.font(13);
    const int start_builds = f.stats().builds_on_gui_thread;
    auto view = [&](const FrameInput&) {
        float y = 10;
        for (size_t r = 0; r < rows.size(); ++r, y += 20)
            draw_text(ImGui::GetWindowDrawList(), {10, y}, kSizes[r % kSizes.size()],
                      Color::rgb(0, 0, 0), rows[r]);
    };
    // Frames go on while the worker bakes; none bakes itself.
    int frames = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (f.stats().swaps == 0 && std::chrono::steady_clock::now() < deadline) {
        h.frame(view);
        ++frames;
        EXPECT_EQ(f.stats().builds_on_gui_thread, start_builds);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(f.wait_idle(std::chrono::milliseconds(dtest::kWaitMs)));
    h.frame(view);
    EXPECT_GE(f.stats().swaps, 1);
    EXPECT_EQ(f.stats().builds_on_gui_thread, start_builds);
    EXPECT_GE(frames, 1);

    // Same font objects, now with the glyphs, at every size; the common set stayed.
    EXPECT_EQ(f.font(13), before);
    EXPECT_EQ(before->ContainerAtlas, ImGui::GetIO().Fonts);
    for (float em : kSizes) {
        for (char32_t c : fresh)
            ASSERT_TRUE(has_glyph(f.font(em), c)) << std::hex << uint32_t(c) << " at " << em;
        EXPECT_TRUE(has_glyph(f.font(em), U'啊'));
        EXPECT_TRUE(has_glyph(f.font(em), U'齄'));
    }
    // Drawing after the swap uses the new atlas (the draw list's texture is the atlas').
    EXPECT_EQ(h.draw_data()->CmdLists[0]->CmdBuffer[0].TextureId, ImGui::GetIO().Fonts->TexID);

    // Remembered in the data-folder file; a new Fonts object bakes them at start.
    std::ifstream in(harness_seen_file(), std::ios::binary);
    std::string saved((std::istreambuf_iterator<char>(in)), {});
    for (char32_t c : fresh)
        EXPECT_NE(saved.find(utf8(c)), std::string::npos) << std::hex << uint32_t(c);
    FontOptions again;
    again.sizes = {13};
    again.seen_file = harness_seen_file();
    OwnFonts next(again);
    for (char32_t c : fresh)
        EXPECT_TRUE(has_glyph(next.fonts->font(13), c)) << std::hex << uint32_t(c);
    EXPECT_EQ(next.fonts->stats().background_builds, 0);
}

namespace {

// A bake's allocations as the fonts' test hook sees them: the largest asked for, and a
// limit above which they fail.
struct Allocations {
    std::atomic<size_t> largest{0};
    std::atomic<size_t> limit{SIZE_MAX};
    std::mutex mu;
    std::vector<std::string> log;

    void use(FontOptions& o) {
        o.may_allocate = [this](size_t n) {
            size_t seen = largest.load();
            while (n > seen && !largest.compare_exchange_weak(seen, n)) {
            }
            return n <= limit.load();
        };
        o.log = [this](std::string_view line) {
            std::lock_guard lock(mu);
            log.emplace_back(line);
        };
    }
    size_t lines_with(std::string_view what) {
        std::lock_guard lock(mu);
        return size_t(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
            return l.find(what) != std::string::npos;
        }));
    }
};

size_t glyphs_of(const Fonts& f, const std::vector<float>& sizes) {
    size_t n = 0;
    for (float em : sizes)
        n += size_t(f.font(em)->Glyphs.Size);
    return n;
}

}  // namespace

TEST(FontsBakeMemory, FacesAreReadInPlaceAndAFailedAllocationGivesASmallerBake) {
    auto face = find_cjk_face();
    ASSERT_TRUE(face) << "the tests need a CJK face (fonts-noto-cjk)";
    const size_t face_bytes = fs::file_size(face->path);

    // Everything fits: no allocation of a bake is as large as the face (the toolkit would
    // copy the face once for every size and family).
    Allocations full_alloc;
    FontOptions full_opts = program_options({});
    full_alloc.use(full_opts);
    OwnFonts full(full_opts);
    EXPECT_LT(full_alloc.largest.load(), face_bytes / 2);
    EXPECT_EQ(full.fonts->stats().shrunk_bakes, 0);
    EXPECT_EQ(full_alloc.lines_with("out of memory"), 0u);
    const size_t full_glyphs = glyphs_of(*full.fonts, kSizes);

    struct Case {
        const char* name;
        size_t limit;
        bool common_at_default;  // the common set is still there at the default size
        bool fixed_text;         // "确" of the fixed texts is still there
    };
    const Case cases[] = {
        {"no room for the common set at every size", 3u << 20, true, true},
        {"no room for the common set", 1u << 20, false, true},
        {"no room for anything", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Allocations alloc;
        FontOptions o = program_options({});
        alloc.use(o);
        alloc.limit = c.limit;
        OwnFonts small(o);
        Fonts& f = *small.fonts;
        EXPECT_GE(f.stats().shrunk_bakes, 1);
        EXPECT_GE(alloc.lines_with("font bake: out of memory"), 1u);
        EXPECT_LT(glyphs_of(f, kSizes), full_glyphs);
        // Whatever was left, every size has Latin and draws.
        for (float em : kSizes)
            EXPECT_TRUE(has_glyph(f.font(em), U'A')) << em;
        EXPECT_EQ(has_glyph(f.font(13), U'啊'), c.common_at_default);
        EXPECT_FALSE(has_glyph(f.font(15), U'啊'));
        EXPECT_EQ(has_glyph(f.font(15), U'确'), c.fixed_text);
    }

    // A background bake without memory keeps the live atlas and says so.
    Allocations alloc;
    FontOptions o = program_options({});
    alloc.use(o);
    OwnFonts later(o);
    alloc.limit = 0;
    later.fonts->note("這個");
    ASSERT_TRUE(later.fonts->wait_idle(std::chrono::seconds(60)));
    EXPECT_GE(later.fonts->stats().background_builds, 1);
    EXPECT_FALSE(later.fonts->rebuild_if_needed(1.0f));
    EXPECT_EQ(later.fonts->stats().swaps, 0);
    EXPECT_GE(alloc.lines_with("even for ASCII"), 1u);
    EXPECT_TRUE(has_glyph(later.fonts->font(13), U'啊'));
#if defined(__SANITIZE_ADDRESS__)
    // Nothing of the failed bakes is left behind, the rasterizer's packing state included.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(FontsRemembered, FileIsBoundedAndOddBytesAreIgnored) {
    const dtest::TempDir tmp("dgui-fonts");
    const fs::path& dir = tmp.path();
    fs::path file = dir / "glyphs_seen.txt";
    {
        std::ofstream out(file, std::ios::binary);
        out << "\xff\xfe"
            << "這"
            << "\x80"
            << "abc"
            << "\xe4\xb8";  // junk, one char, a cut
    }
    FontOptions o;
    o.sizes = {13};
    o.seen_file = file;
    OwnFonts own(o);
    EXPECT_TRUE(has_glyph(own.fonts->font(13), U'這'));
    // Many new characters: the file keeps a bounded tail.
    std::string many;
    for (char32_t c : outside_gb2312(3000, {U'這'}))
        many += utf8(c);
    for (char32_t c = 0x3400; c < 0x3400 + 6000; ++c)
        many += utf8(c);
    own.fonts->note(many);
    ASSERT_TRUE(own.fonts->wait_idle(std::chrono::milliseconds(dtest::kWaitMs)));
    EXPECT_LE(fs::file_size(file), 8000u * 3);
    EXPECT_GT(fs::file_size(file), 1000u * 3);

    // A FIFO in its place neither blocks the start nor counts as characters.
    fs::path fifo = dir / "fifo.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    o.seen_file = fifo;
    OwnFonts after_fifo(o);
    EXPECT_FALSE(has_glyph(after_fifo.fonts->font(13), U'這'));
    fs::remove_all(dir);
}

namespace {

struct WrapCase {
    const char* name;
    std::string text;
    std::string fits;  // the wrap width is the width of this text (+ a little)
    std::vector<std::string> lines;
};

}  // namespace

TEST(FontsWrapped, LatinBreaksAtSpacesCjkAnywhereLongWordsInside) {
    Headless h = harness();
    const float em = 13;
    const std::vector<WrapCase> cases = {
        {"fits", "hello world", "hello world", {"hello world"}},
        {"at the space", "hello world", "hello wor", {"hello", "world"}},
        {"spaces hang", "hello   world", "hello  ", {"hello", "world"}},
        {"cjk anywhere", "一二三四五六", "一二三", {"一二三", "四五六"}},
        {"cjk after latin", "ab 一二三四", "ab 一二", {"ab 一二", "三四"}},
        {"latin after cjk", "一二abc def", "一二ab", {"一二", "abc", "def"}},
        {"long word", "abcdefghij", "abcde", {"abcde", "fghij"}},
        {"newline", "ab\ncd", "abcdefgh", {"ab", "cd"}},
        {"no wrap", "ab cd 一二", "", {"ab cd 一二"}},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        float wrap = c.fits.empty() ? 0.0f : measure_text(c.fits, em).x + 0.25f;
        Vec2 size = measure_text_wrapped(c.text, em, wrap);
        float widest = 0;
        for (const std::string& l : c.lines)
            widest = std::max(widest, measure_text(l, em).x);
        EXPECT_NEAR(size.x, widest, 0.01f);
        EXPECT_FLOAT_EQ(size.y, Fonts::pixel_size(em) * float(c.lines.size()));
        h.frame([&](const FrameInput&) {
            draw_text_wrapped(ImGui::GetWindowDrawList(), {20, 30}, em, wrap, Color::rgb(0, 0, 0),
                              c.text);
        });
        ASSERT_EQ(h.texts().size(), c.lines.size());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(h.texts()[i].text, c.lines[i]);
            EXPECT_FLOAT_EQ(h.texts()[i].pos.y, 30 + Fonts::pixel_size(em) * float(i));
        }
    }
    EXPECT_EQ(measure_text_wrapped("", em, 100).y, Fonts::pixel_size(em));
}

// The toolkit's characters are 16 bits: each one beyond them is drawn as one visible
// stand-in, never as a blank, and the text drawn is kept as given.
TEST(FontsBeyond16Bits, EachIsOneVisibleStandInAndTheTextStays) {
    Headless h = harness();
    const std::string text = "a\U0001F600b\U0001F389c";  // a😀b🎉c
    const std::string stand_ins = "a\u25A1b\u25A1c";
    auto vertices = [&](const std::string& s) {
        h.frame([&](const FrameInput&) {
            draw_text(ImGui::GetWindowDrawList(), {20, 30}, 13, Color::rgb(0, 0, 0), s);
        });
        return h.draw_data()->CmdLists[0]->VtxBuffer.Size;
    };
    const int plain = vertices("abc");
    EXPECT_EQ(vertices(text), plain + 8) << "two more visible glyphs";
    ASSERT_EQ(h.texts().size(), 1u);
    EXPECT_EQ(h.texts()[0].text, text);
    EXPECT_EQ(vertices(stand_ins), plain + 8);
    EXPECT_EQ(measure_text(text, 13).x, measure_text(stand_ins, 13).x);
    EXPECT_EQ(measure_text_wrapped(text, 13, 0).x, measure_text(stand_ins, 13).x);
}

// The caret's next blink is the moment its edit looks different: a frame just before it
// draws what the last one drew, a frame just after draws the caret shown or hidden.
TEST(LineEdit, CaretBlinkDeadlineIsWhenTheEditNextLooksDifferent) {
    Headless h = harness();
    std::string text = "ab";
    bool take_focus = false;
    auto view = [&](const FrameInput&) {
        line_edit("##blink", Rect{10, 10, 310, 36}, text, "", {}, take_focus);
        take_focus = false;
    };
    auto vertices = [&] {
        int n = 0;
        for (int i = 0; i < h.draw_data()->CmdListsCount; ++i)
            n += h.draw_data()->CmdLists[i]->VtxBuffer.Size;
        return n;
    };
    h.set_frame_secs(0.01);
    h.frame(view);
    EXPECT_FALSE(caret_blink_due_ms()) << "no edit holds the keyboard";
    take_focus = true;
    h.frame(view);
    h.frame(view);
    for (int blink = 0; blink < 3; ++blink) {
        SCOPED_TRACE(blink);
        const std::optional<int> due = caret_blink_due_ms();
        ASSERT_TRUE(due);
        ASSERT_GT(*due, 40);
        const int before = vertices();
        h.set_frame_secs((*due - 30) / 1000.0);
        h.frame(view);
        EXPECT_EQ(vertices(), before) << "not yet";
        h.set_frame_secs(0.03);
        h.frame(view);
        EXPECT_NE(vertices(), before) << "the caret turned";
    }
}

TEST(LineEdit, ReportsChangesFocusAndDeactivationAndNotesItsTexts) {
    Headless h = harness();
    std::string text;
    LineEditResult last;
    int changes = 0, deactivations = 0, submits = 0;
    bool take_focus = false;
    // The hint and the typed text carry characters GB2312 lacks.
    const std::string hint = "搜尋檔案";
    auto view = [&](const FrameInput&) {
        LineEditStyle st;
        st.em = 14;
        last = line_edit("##edit", Rect{10, 10, 310, 36}, text, hint, st, take_focus);
        take_focus = false;
        changes += last.changed;
        deactivations += last.deactivated;
        submits += last.submitted;
        ImGui::SetCursorScreenPos(ImVec2(10, 200));
        ImGui::Button("elsewhere", ImVec2(100, 30));
    };
    h.frame(view);
    EXPECT_FALSE(last.focused);

    h.click({100, 22}, view);
    EXPECT_TRUE(last.focused);
    h.type("ab");
    h.frame(view);
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(changes, 1);
    h.type("這");
    h.frame(view);
    EXPECT_EQ(text, "ab這");
    EXPECT_EQ(changes, 2);
    h.frame(view);
    EXPECT_EQ(changes, 2);  // no edit, no report

    h.click({50, 215}, view);  // away
    EXPECT_FALSE(last.focused);
    EXPECT_EQ(deactivations, 1);
    EXPECT_EQ(text, "ab這");

    // Taken back by the program, caret at the end, then Enter.
    take_focus = true;
    h.frame(view);
    h.frame(view);
    EXPECT_TRUE(last.focused);
    h.type("c");
    h.frame(view);
    EXPECT_EQ(text, "ab這c");
    h.key(Key::enter);
    h.frame(view);
    EXPECT_EQ(submits, 1);
    EXPECT_EQ(deactivations, 2);

    // A wrapped tooltip's text is noted too.
    h.frame([&](const FrameInput&) { tooltip_wrapped("說明：這個檔案", 12, 200); });
    ASSERT_TRUE(h.fonts().wait_idle(std::chrono::milliseconds(dtest::kWaitMs)));
    h.frame(view);
    for (char32_t c : {U'尋', U'檔', U'這', U'說', U'個'})
        EXPECT_TRUE(has_glyph(h.fonts().font(14), c)) << std::hex << uint32_t(c);
}
