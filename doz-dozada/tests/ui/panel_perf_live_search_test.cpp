// The performance, live and search tabs and the media card under the headless harness:
// the drawn texts and shapes for the edge cases of each, and the actions their clicks and
// keys append.
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/island_state.hpp"
#include "app/panel_view.hpp"
#include "doz/os/clock.hpp"
#include "doz/utf8.hpp"
#include "dtest/headless.hpp"
#include "dtest/xsession.hpp"
#include "recording_painter.hpp"
#include "relative_time.hpp"
#include "ui/island_fonts.hpp"
#include "ui/panel/live_tab.hpp"
#include "ui/panel/media_card.hpp"
#include "ui/panel/panel_tabs.hpp"
#include "ui/panel/perf_tab.hpp"
#include "ui/panel/search_tab.hpp"

namespace doz::dozada {
namespace {

using dtest::Headless;
using testing::RecordingPainter;
using testing::Shape;
using DrawFn = void (*)(PanelUi&, Rect, const DozadaPalette&, PanelView&, PanelActions&);

// Each tab body drawn from the view's parts, as the panel frame hands them over.
void perf_tab(PanelUi& ui, Rect r, const DozadaPalette& pal, PanelView& v, PanelActions& a) {
    // Two sources feed this tab: style and the disk switch come from the stored config, which
    // Tab::config aliases, while the load figures come from view.facts. A test has to set each in
    // its own place.
    draw_perf_tab(ui, r, pal, v.perf, v.stored.config.metrics, v.facts, a);
}
void live_tab(PanelUi& ui, Rect r, const DozadaPalette& pal, PanelView& v, PanelActions& a) {
    draw_live_tab(ui, r, pal, v.live, a);
}
void media_card(PanelUi& ui, Rect r, const DozadaPalette& pal, PanelView& v, PanelActions& a) {
    // The playback position arrives separately from the media snapshot, so a test can move the
    // clock through facts.media_position without touching now_playing.
    draw_media_card(ui, r, pal, v.live, v.facts.media_position, a);
}
void search_tab(PanelUi& ui, Rect r, const DozadaPalette& pal, PanelView& v, PanelActions& a) {
    // Whether the file results belong to the current query is a fact of the view, not part of
    // SearchTab. Until a test sets it, the tab shows the "搜索文件…" line.
    draw_search_tab(ui, r, pal, v.search, v.facts.search_outcome_current, a);
}

// Starts from the island's own options, so these tests measure text with the application's font
// setup apart from the two fields changed here.
dgui::FontOptions test_fonts() {
    dgui::FontOptions f = island_font_options();
    f.common_cjk = false;
    f.seen_file.clear();
    return f;
}

// One tab body drawn alone into a 360 x 400 rectangle; the view points at the members.
struct Tab {
    Headless h;
    DozadaPalette pal = dark_palette();
    Rect body{20, 20, 380, 420};
    RecordingPainter painter;
    PanelActions actions;

    // Must stay declared before the references and the view below, which bind into it during
    // construction. Those references also mean that a copied Tab would still alias the parts of
    // its source.
    IslandParts parts;
    DozadaConfig& config = parts.stored.config;
    std::vector<PushCard>& cards = parts.live.push_cards;
    std::vector<AppEntry>& apps = parts.search.apps;
    std::vector<FileHit>& hits = parts.search.hits;
    std::optional<MediaState>& media = parts.live.now_playing;
    std::string& search = parts.search.input;
    // The parts are reached by reference but the facts live in the view itself, so tests write
    // view.facts directly and the next drawn frame reads the change.
    PanelView view = build_panel_view(parts, {});

    // The bottom edge follows the window height: the default 480 gives y1 = 420, and Tab(2100)
    // gives 2040 for lists that need more rows.
    explicit Tab(float height = 480) : h({400, height}, test_fonts()) { body.y1 = height - 60; }
    // The closure holds this, so the Tab must outlive it. It empties the recorded shapes on each
    // frame but leaves the actions to add up, so a caller driving frames itself clears them first.
    std::function<void(const dgui::FrameInput&)> body_of(DrawFn fn) {
        return [this, fn](const dgui::FrameInput& in) {
            painter.shapes.clear();
            // Built inside the callback because ImGui's current window, and with it the draw list,
            // is known only while the frame is being built.
            PanelUi ui{painter, ImGui::GetWindowDrawList(), in};
            fn(ui, body, pal, view, actions);
        };
    }
    void draw(DrawFn fn) {
        actions.clear();
        h.frame(body_of(fn));
    }
    // The pointer is moved and one frame drawn before the press, so that controls which exist only
    // under the pointer are there to be hit. Actions from the hover frame and the click frames are
    // collected together, so a count of one also rules out a repeat.
    void click(Vec2 p, DrawFn fn) {
        actions.clear();
        h.move_mouse(p);
        h.frame(body_of(fn));
        h.click(p, body_of(fn));
    }
    // Null when nothing matches. The match is on a whole drawn text: "应用" is not found while the
    // longer search hint containing it is on screen.
    const dgui::DrawnText* text(std::string_view s) const { return h.find_text(s); }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& t : h.texts())
            out.push_back(t.text);
        return out;
    }
    // Returns copies in painting order from the last frame, so they stay usable after the next
    // draw clears the painter.
    std::vector<Shape> of(Shape::Kind k) const {
        std::vector<Shape> out;
        for (const Shape& s : painter.shapes)
            if (s.kind == k)
                out.push_back(s);
        return out;
    }
    // Picks one alternative out of the action variant; get_if yields null for the others. The
    // order in which the tab appended them is kept.
    template <class A>
    std::vector<A> acts() const {
        std::vector<A> out;
        for (const PanelAction& a : actions)
            if (auto* p = std::get_if<A>(&a))
                out.push_back(*p);
        return out;
    }
};

// Gives the first position, or v.size() when the text is absent.
size_t index_of(const std::vector<std::string>& v, std::string_view s) {
    return size_t(std::find(v.begin(), v.end(), s) - v.begin());
}

// --- performance -------------------------------------------------------------------------

TEST(PerfTab, ByteAndRateFormats) {
    struct B {
        uint64_t bytes;
        const char* text;
    };
    // Whole bytes below 1024, then one decimal per step of 1024. TB is the last unit, so 5 << 50
    // is 5 * 1024 TB and prints as 5120.0 TB.
    for (const B& c : {B{0, "0 B"}, B{1023, "1023 B"}, B{1024, "1.0 KB"}, B{1536, "1.5 KB"},
                       B{uint64_t(1) << 30, "1.0 GB"}, B{uint64_t(5) << 50, "5120.0 TB"}})
        EXPECT_EQ(format_bytes(c.bytes), c.text) << c.bytes;
    struct R {
        double bps;
        const char* text;
    };
    // KB rates have no decimals and MB rates have one. The unit is chosen before rounding: 1048575
    // / 1024 is 1023.999, which stays in KB and rounds to 1024.
    for (const R& c : {R{0, "0 B/s"}, R{1023, "1023 B/s"}, R{1024, "1 KB/s"},
                       R{1048575, "1024 KB/s"}, R{1048576, "1.0 MB/s"}})
        EXPECT_EQ(format_rate(c.bps), c.text) << c.bps;
}

// Both limits are inclusive: 75 is already warn and 90 already danger. At 74.6 the figure reads
// 75% while the bar keeps the accent colour, which shows that the colour does not come from the
// rounded number.
TEST(PerfTab, BarCardsRoundTheFigureButColourByTheUnroundedLoad) {
    struct Case {
        float load;
        const char* shown;
        // A pointer to a palette member, resolved against the Tab's palette later, so a case names
        // a colour role and not a fixed value.
        Color DozadaPalette::*ink;
    };
    for (const Case& c :
         {Case{74.6f, "75%", &DozadaPalette::accent}, Case{75.0f, "75%", &DozadaPalette::warn},
          Case{90.0f, "90%", &DozadaPalette::danger}}) {
        Tab t;
        t.view.facts.metrics.cpu_percent = c.load;
        // 10% differs from each expected CPU figure, so the text lookup below cannot land on the
        // memory card.
        t.view.facts.metrics.mem_percent = 10;
        t.draw(perf_tab);
        const dgui::DrawnText* pct = t.text(c.shown);
        ASSERT_NE(pct, nullptr) << c.load;
        EXPECT_NEAR(pct->pos.x, t.body.x0 + 10, 0.01);
        EXPECT_NEAR(pct->em, 20, 0.01);
        // The CPU bar's fill: from card left + 10 at y0 + 50, load / 100 of the bar.
        const float bar_w = (t.body.width() - 12) / 2 - 20;
        // With a 360 wide body each card is (360 - 12) / 2 = 174 and its bar 154, so a load of
        // 74.6 ends 114.9 from the bar's left. Colour, top edge and right edge must all agree in
        // one shape.
        bool found = false;
        for (const Shape& s : t.of(Shape::RectFilled))
            if (s.points[0].y == t.body.y0 + 50 && s.color == t.pal.*c.ink &&
                std::abs(s.points[1].x - (t.body.x0 + 10 + bar_w * c.load / 100)) < 0.01f)
                found = true;
        EXPECT_TRUE(found) << c.load;
    }
}

TEST(PerfTab, RingIsAnOpenLineOfCeil64FPointsAndNoneBelowTheThreshold) {
    struct Case {
        float load;
        size_t points;  // 0: no arc
    };
    // A line has one point more than it has segments: 50% gives 64 * 0.5 = 32 segments and 33
    // points. 1% would round up to a single segment, yet three points are expected, so a short arc
    // still has two segments. 250% is clamped to the full ring's 65 points.
    for (const Case& c :
         {Case{0.3f, 0}, Case{1.0f, 3}, Case{50.0f, 33}, Case{100.0f, 65}, Case{250.0f, 65}}) {
        Tab t;
        t.config.metrics.style = "ring";
        t.view.facts.metrics.cpu_percent = c.load;
        // A memory load of 0 draws no arc, so the one polyline found below belongs to the CPU
        // card.
        t.view.facts.metrics.mem_percent = 0;
        t.draw(perf_tab);
        // Both cards show their track ring of radius 23 and stroke 5.
        std::vector<Shape> rings = t.of(Shape::Circle);
        ASSERT_EQ(rings.size(), 2u);
        EXPECT_EQ(rings[0].radius, 23);
        EXPECT_EQ(rings[0].color, t.pal.track);
        std::vector<Shape> arcs = t.of(Shape::Polyline);
        if (c.points == 0) {
            EXPECT_TRUE(arcs.empty()) << c.load;
            continue;
        }
        ASSERT_EQ(arcs.size(), 1u) << c.load;
        // This holds at full load too: the ring then meets itself because its last point falls on
        // the first, not through the closed flag.
        EXPECT_FALSE(arcs[0].closed);
        ASSERT_EQ(arcs[0].points.size(), c.points) << c.load;
        const Vec2 centre = rings[0].points[0];
        EXPECT_NEAR(arcs[0].points.front().x, centre.x, 1e-3) << "starts at the top";
        EXPECT_NEAR(arcs[0].points.front().y, centre.y - 23, 1e-3);
        // Half a turn ends at the bottom in either direction, so the end point alone cannot tell
        // them apart. The second point lying right of the centre does.
        if (c.load == 50.0f) {
            EXPECT_NEAR(arcs[0].points.back().y, centre.y + 23, 1e-3) << "half way: the bottom";
            EXPECT_GT(arcs[0].points[1].x, centre.x) << "clockwise on screen";
        }
    }
}

TEST(PerfTab, ListRowsFollowTheDiskSwitchErrorAndLibraryCounts) {
    Tab t;
    t.view.facts.metrics.mem_used = 512;
    t.view.facts.metrics.mem_total = 2048;
    t.view.facts.metrics.net_down_bps = 2048;
    t.view.facts.metrics.net_up_bps = 10;
    // One millisecond short of four hours, yet "3 小时" is expected: uptime is cut to whole hours,
    // not rounded.
    t.view.facts.metrics.uptime_ms = 3 * 3600000 + 3599999;
    t.draw(perf_tab);
    std::vector<std::string> seen = t.texts();
    for (const char* s :
         {"内存", "512 B / 2.0 KB", "网络", "↓ 2 KB/s · ↑ 10 B/s", "开机", "3 小时"})
        EXPECT_NE(t.text(s), nullptr) << s;
    for (const char* s : {"磁盘读写", "磁盘容量", "未找到可读的磁盘", "打开收纳库"})
        EXPECT_EQ(t.text(s), nullptr) << s << ": disk off, no counts";

    // Disk rows on but no drives filled in: the placeholder must directly follow the capacity
    // heading.
    t.config.metrics.disk = true;
    t.draw(perf_tab);
    seen = t.texts();
    EXPECT_NE(t.text("磁盘读写"), nullptr);
    EXPECT_EQ(index_of(seen, "未找到可读的磁盘"), index_of(seen, "磁盘容量") + 1);

    // Values are total, then free. The first drive has no label and falls back to "本地磁盘", with
    // 4096 - 1024 = 3072 bytes used. The second claims more free than total, where a plain
    // subtraction would go below zero.
    t.view.facts.metrics.drives = {DriveUsage{"", 4096, 1024, "/"},
                                   DriveUsage{"Backup", 100, 500, "/mnt/b"}};
    // The error is shown beside the other rows and does not replace them; the drive texts are
    // expected in the same frame.
    t.view.facts.metrics_error = "无法读取内存状态";
    t.view.perf.library_counts = LibrarySnapshot{0, 0};
    t.draw(perf_tab);
    EXPECT_EQ(t.text("未找到可读的磁盘"), nullptr);
    EXPECT_NE(t.text("/: 本地磁盘"), nullptr);
    EXPECT_NE(t.text("3.0 KB / 4.0 KB"), nullptr);
    EXPECT_NE(t.text("/mnt/b: Backup"), nullptr);
    EXPECT_NE(t.text("0 B / 100 B"), nullptr) << "free above total counts as nothing used";
    const dgui::DrawnText* err = t.text("无法读取内存状态");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->color, t.pal.danger);
    const dgui::DrawnText* counts = t.text("0 项 · 收纳库 0 项");
    ASSERT_NE(counts, nullptr) << "known counts stay, also when both are 0";
    // The disk bar of "/" (3/4 used) fills the gap in warn.
    bool disk_bar = false;
    // 3072 of 4096 is exactly 75%, so this bar sits on the same inclusive warn limit as the CPU
    // card. The height of 4 tells it from other filled rectangles.
    for (const Shape& s : t.of(Shape::RectFilled))
        disk_bar |= s.color == t.pal.warn && s.points[1].y - s.points[0].y == 4;
    EXPECT_TRUE(disk_bar);

    const dgui::DrawnText* button = t.text("打开收纳库");
    ASSERT_NE(button, nullptr);
    // The counts must end before the button begins, so the two never overlap on their shared row.
    EXPECT_LT(counts->pos.x + counts->size.x, button->pos.x);
    t.click({button->pos.x + 2, button->pos.y + button->size.y / 2}, perf_tab);
    EXPECT_EQ(t.acts<action::OpenLibraryFolder>().size(), 1u);
}

// --- live --------------------------------------------------------------------------------

TEST(LiveTab, TimeLeftInSecondsThenWholeMinutes) {
    struct Case {
        uint64_t created, ttl, now;
        const char* text;
    };
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // Minutes are cut, not rounded, so 119 seconds is 1分, and there is no hour unit: 3600 gives
    // 60分. A card whose end has passed gives 0 and does not wrap around.
    for (const Case& c : {Case{1000, 59, 1000, "59秒"}, Case{1000, 61, 1000, "1分"},
                          Case{1000, 119, 1000, "1分"}, Case{1000, 3600, 1000, "60分"},
                          Case{1000, 10, 2000, "0秒"}, Case{max - 5, 100, max - 1, "0分"}}) {
        PushCard card;
        card.created_at = c.created;
        card.ttl_secs = c.ttl;
        const uint64_t left = card_secs_left(card, c.now);
        // Here created + ttl exceeds 64 bits. The end is held at max, and max - (max - 1) leaves
        // 1; a wrapped sum would look long expired. This case compares only the seconds.
        if (c.created == max - 5)
            EXPECT_EQ(left, 1u) << "the end saturates";
        else
            EXPECT_EQ(time_left_text(left), c.text) << c.ttl;
    }
}

TEST(LiveTab, CardsShowBodyProgressAndActionAndTheirClicks) {
    Tab t;
    PushCard a;
    a.id = "a";
    a.title = "构建";
    a.body = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10";
    a.progress = 0.0f;
    // 30 seconds beyond the hour, so the label still reads 60分 if the clock ticks between building
    // the card and drawing it.
    a.ttl_secs = 3630;
    a.created_at = os::unix_secs_or_zero();
    // Copied after the times are set, so both cards share them; only the fields assigned below
    // differ.
    PushCard b = a;
    b.id = "b";
    b.title = "上传";
    b.body.clear();
    b.progress = 1.0f;
    b.action = PushAction::open_folder("/tmp");
    t.cards = {a, b};
    t.draw(live_tab);

    // Heights: the ten-line body counts three lines.
    const float w = t.body.width();
    EXPECT_EQ(card_body_lines(a, w), 3);
    auto with_body = [](const char* body) {
        PushCard c;
        c.body = body;
        return c;
    };
    PushCard bare_progress;
    bare_progress.progress = 0.0f;
    // Subtracting a bare card's height isolates what the body adds, so the check needs no fixed
    // line height from the font.
    const float one = card_height(with_body("x"), w) - card_height(PushCard{}, w);
    const float three = card_height(with_body("1\n2\n3"), w) - card_height(PushCard{}, w);
    EXPECT_NEAR(three - 3, 3 * (one - 3), 1e-3) << "n lines of b, plus 3";
    // Body and progress heights simply add up, and ten lines add no more than three do.
    EXPECT_NEAR(card_height(a, w), card_height(bare_progress, w) + three, 1e-3);
    EXPECT_NEAR(card_height(b, w) - card_height(PushCard{}, w), 17 + 25, 1e-3);
    EXPECT_NE(t.text("60分"), nullptr);
    EXPECT_NE(t.text("0%"), nullptr);
    EXPECT_NE(t.text("100%"), nullptr);
    EXPECT_NE(t.text("打开文件夹"), nullptr);
    // Progress 0: a track and no fill; 1: the fill covers the track.
    std::vector<Shape> accent_fills;
    for (const Shape& s : t.of(Shape::RectFilled))
        if (s.color == t.pal.accent)
            accent_fills.push_back(s);
    // One accent fill for two progress cards: the card at 0 contributes none. The fill of the card
    // at 1.0 runs from x = 30 to 330.
    ASSERT_EQ(accent_fills.size(), 1u);
    EXPECT_NEAR(accent_fills[0].points[0].x, t.body.x0 + 10, 1e-3);
    EXPECT_NEAR(accent_fills[0].points[1].x, t.body.x1 - 50, 1e-3);

    const dgui::DrawnText* button = t.text("打开文件夹");
    t.click({button->pos.x + 3, button->pos.y + button->size.y / 2}, live_tab);
    ASSERT_EQ(t.acts<action::RunCardAction>().size(), 1u);
    EXPECT_EQ(t.acts<action::RunCardAction>()[0].card_id, "b");

    // The close button of the first card appears under the pointer.
    const float a_mid = t.body.y0 + 8 + (card_height(PushCard{}, 360) - 16) / 2;
    // a_mid is the centre of the first card's title row: a bare card's height less 8 above and 8
    // below, halved. The button can be hit because click() draws a hover frame first.
    t.click({t.body.x1 - 17, a_mid}, live_tab);
    ASSERT_EQ(t.acts<action::RemoveCard>().size(), 1u);
    EXPECT_EQ(t.acts<action::RemoveCard>()[0].card_id, "a");
}

TEST(LiveTab, EmojiInATitleAreBakedIntoTheAtlas) {
    Tab t;
    PushCard c;
    c.id = "c";
    c.title = "部署完成 ✅";
    c.created_at = os::unix_secs_or_zero();
    t.cards = {c};
    t.draw(live_tab);
    // The first draw brings the title's characters to the font loader, which works in the
    // background. Only a frame drawn after it is idle can show the new glyphs.
    ASSERT_TRUE(t.h.fonts().wait_idle(std::chrono::milliseconds(dtest::kWaitMs)));
    t.draw(live_tab);
    EXPECT_NE(t.text("部署完成 ✅"), nullptr);
    // The no-fallback lookup returns null for a missing character; the ordinary one would hand
    // back a substitute glyph and hide the gap.
    const ImFontGlyph* g = ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(ImWchar(0x2705));
    ASSERT_NE(g, nullptr) << "no face in the chain has the check mark";
    EXPECT_TRUE(g->Visible);
    EXPECT_GT(g->X1 - g->X0, 1.0f);
}

TEST(LiveTab, NoCardsShowTheEmptyState) {
    Tab t;
    t.draw(live_tab);
    EXPECT_NE(t.text("没有动态卡片"), nullptr);
}

// --- media -------------------------------------------------------------------------------

TEST(MediaCard, SecondLineAlbumRulesAndClock) {
    struct Case {
        const char *title, *artist, *album, *line;
    };
    // The album is dropped when it is empty or repeats the title, and the separator appears only
    // when both sides are present.
    for (const Case& c :
         {Case{"Song", "Ann", "Disc", "Ann · Disc"}, Case{"Song", "Ann", "Song", "Ann"},
          Case{"Song", "", "Disc", "Disc"}, Case{"Song", "Ann", "", "Ann"}}) {
        MediaState m;
        m.title = c.title;
        m.artist = c.artist;
        m.album = c.album;
        EXPECT_EQ(media_second_line(m), c.line) << c.artist << "/" << c.album;
    }
    // Fractions of a second are cut, seconds are padded to two digits, and a negative position
    // counts as zero.
    EXPECT_EQ(media_clock(185.9), "3:05");
    EXPECT_EQ(media_clock(-3), "0:00");
}

TEST(MediaCard, TitleTimeAndButtonsFollowTheSnapshot) {
    Tab t;
    // The optional must hold a value before the fields below can be set. Its title is left empty,
    // which brings up the "未知曲目" placeholder.
    t.media = MediaState{};
    t.media->duration_secs = 0;
    t.media->can_prev = false;
    t.media->can_toggle = true;
    t.media->can_next = true;
    t.draw(media_card);
    EXPECT_NE(t.text("未知曲目"), nullptr);
    for (const auto& s : t.texts())
        EXPECT_EQ(s.find(" / "), std::string::npos) << "no time text without a duration";

    t.media->title = "Song";
    t.media->duration_secs = 270;
    t.view.facts.media_position = 185;
    t.draw(media_card);
    const dgui::DrawnText* time = t.text("3:05 / 4:30");
    ASSERT_NE(time, nullptr);
    // The time is right-aligned, so its end is fixed whatever its length. The buttons take 6 + 3 *
    // 24 + 2 * 2 = 82 from the right edge, which leaves a gap of 8.
    EXPECT_NEAR(time->pos.x + time->size.x, t.body.x1 - 90, 0.01);

    // Buttons of 24, 2 apart, ending at x1 - 6, centred on the card.
    const float cy = t.body.y0 + 23;
    // Centres are 26 apart (24 plus the gap of 2): 362 for next, 336 for toggle and 310 for
    // previous.
    const float next_x = t.body.x1 - 6 - 12, toggle_x = next_x - 26, prev_x = toggle_x - 26;
    t.click({prev_x, cy}, media_card);
    EXPECT_TRUE(t.acts<action::MediaControl>().empty()) << "previous is not permitted";
    t.click({toggle_x, cy}, media_card);
    ASSERT_EQ(t.acts<action::MediaControl>().size(), 1u);
    EXPECT_EQ(t.acts<action::MediaControl>()[0].command, 1);
    t.click({next_x, cy}, media_card);
    // Still one, not two, because click() empties the actions before each press.
    ASSERT_EQ(t.acts<action::MediaControl>().size(), 1u);
    EXPECT_EQ(t.acts<action::MediaControl>()[0].command, 2);
}

// --- search ------------------------------------------------------------------------------

std::vector<AppEntry> apps_named(std::initializer_list<const char*> names) {
    // The second field holds the name lowered in advance. The path is derived from the name, so a
    // test can tell from an OpenPath action which entry was opened.
    std::vector<AppEntry> out;
    for (const char* n : names)
        out.push_back({n, to_lower_unicode(n), fmt::format("/apps/{}.desktop", n)});
    return out;
}

TEST(SearchTab, TooShortQueriesShowTheHintsOnly) {
    // Length is counted after trimming: "  n  " has five characters but only one that counts. Both
    // apps contain "n", so the missing "应用" heading shows that no matching took place.
    for (const char* q : {"", "n", "  n  ", "   "}) {
        Tab t;
        t.apps = apps_named({"n1", "nn"});
        t.search = q;
        t.draw(search_tab);
        EXPECT_NE(t.text("输入至少 2 个字符"), nullptr) << q;
        EXPECT_NE(t.text("搜应用与文件名 · 内容检索请用文件检索（Alt+S）"), nullptr);
        EXPECT_EQ(t.text("应用"), nullptr);
    }
}

TEST(SearchTab, ApplicationsAreMatchedOrderedAndCappedAtFive) {
    Tab t;
    // unused
    t.apps =
        apps_named({"Sticky Notes", "Notepad++", "Notepad", "Notes", "OneNote", "Note", "Keynote"});
    std::vector<std::string> names;
    // The exact name comes first, then names starting with the query from shortest to longest,
    // then names containing it further in. Keynote and OneNote match at the same offset with equal
    // length; Keynote wins although the input lists it later.
    for (const AppEntry* a : search_app_hits(t.apps, "note"))
        names.push_back(a->name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Note", "Notes", "Notepad", "Notepad++", "Keynote"}));

    // Spaces around the query and its case are ignored, so this finds the same entries as "note"
    // above.
    t.search = " NOTE ";
    t.draw(search_tab);
    std::vector<std::string> seen = t.texts();
    EXPECT_NE(t.text("应用"), nullptr);
    EXPECT_NE(t.text("Keynote"), nullptr);
    EXPECT_EQ(t.text("OneNote"), nullptr) << "the sixth is cut";
    EXPECT_NE(t.text("搜索文件…"), nullptr) << "outcome not current";
    EXPECT_LT(index_of(seen, "Note"), index_of(seen, "Notes"));

    // A click on a row opens its shortcut.
    const dgui::DrawnText* row = t.text("Notepad");
    t.click({row->pos.x + 2, row->pos.y + row->size.y / 2}, search_tab);
    ASSERT_EQ(t.acts<action::OpenPath>().size(), 1u);
    EXPECT_EQ(t.acts<action::OpenPath>()[0].path, "/apps/Notepad.desktop");
}

TEST(SearchTab, FileRowsErrorsAndMessagesOfTheOutcome) {
    Tab t(2100);  // room for every row
    for (int i = 0; i < 30; ++i)
        t.hits.push_back({fmt::format("/d/f{}.txt", i), fmt::format("f{}.txt", i), "/d",
                          uint64_t(1536), std::nullopt});
    // No file name contains "zz", yet rows are expected: the tab shows the hits as handed over and
    // does not filter them again by the query.
    t.search = "zz";
    t.view.facts.search_outcome_current = true;
    t.view.search.index_age_secs = 3600;
    t.draw(search_tab);
    EXPECT_NE(t.text("f19.txt"), nullptr);
    EXPECT_EQ(t.text("f20.txt"), nullptr) << "at most 20 files";
    EXPECT_NE(t.text("文件"), nullptr);
    EXPECT_NE(t.text(search_index_text(3600)), nullptr);
    EXPECT_NE(t.text("1.5 KB"), nullptr);

    // The hits are still in place here; an error takes precedence over them.
    t.view.search.error = "文件检索超时";
    t.draw(search_tab);
    EXPECT_NE(t.text("文件检索超时"), nullptr);
    EXPECT_EQ(t.text("f0.txt"), nullptr);

    t.view.search.error.reset();
    t.hits.clear();
    t.draw(search_tab);
    EXPECT_NE(t.text("没有匹配的应用或文件 · 内容检索用 Alt+S"), nullptr);

    // A single matching app is enough to suppress the message about finding nothing, even with no
    // files.
    t.apps = apps_named({"zzap"});
    t.draw(search_tab);
    EXPECT_EQ(t.text("没有匹配的应用或文件 · 内容检索用 Alt+S"), nullptr) << "apps only";
    EXPECT_NE(t.text("zzap"), nullptr);
}

TEST(SearchTab, AnErrorWrapsInsideTheBody) {
    Tab t;
    const std::string error =
        "索引快照不存在或已过期（/home/user/.local/share/doz/search_index.bin）；"
        "先打开一次文件检索建立索引";
    t.search = "note";
    t.view.facts.search_outcome_current = true;
    t.view.search.error = error;
    t.draw(search_tab);
    std::string shown;
    int lines = 0;
    for (const dgui::DrawnText& d : t.h.texts()) {
        // The text size singles out the lines of the error. Joined in drawing order they must
        // equal the original, so a wrap may neither drop nor insert a character, even inside the
        // long path.
        if (d.em != 10.5f)
            continue;
        EXPECT_GE(d.pos.x, t.body.x0);
        EXPECT_LE(d.pos.x + d.size.x, t.body.x1) << d.text;
        shown += d.text;
        ++lines;
    }
    EXPECT_GT(lines, 1);
    EXPECT_EQ(shown, error) << "every character, the instruction at the end too";
}

TEST(SearchTab, IndexAndSizeTexts) {
    EXPECT_EQ(search_index_text(std::nullopt), "仅文件名 · 内容检索用 Alt+S");
    // An index of exactly one hour still counts as fresh; one second more switches to the wording
    // that new files may be missing.
    EXPECT_EQ(search_index_text(3600),
              fmt::format("索引 {} · 仅文件名 · 内容检索用 Alt+S", format_relative_time(3600)));
    EXPECT_EQ(search_index_text(3601),
              fmt::format("索引 {} · 可能不含新文件 · Alt+S 刷新", format_relative_time(3601)));
    struct S {
        uint64_t bytes;
        const char* text;
    };
    // 3 << 52 bytes is 3 * 4096 TB: sizes here also stop at TB and let the number grow.
    for (const S& c : {S{1023, "1023 B"}, S{1024, "1.0 KB"}, S{1048576, "1.0 MB"},
                       S{uint64_t(3) << 52, "12288.0 TB"}})
        EXPECT_EQ(search_size_text(c.bytes), c.text);
    FileHit sized;
    sized.size = 10;
    EXPECT_EQ(search_file_detail(sized), "10 B");
    EXPECT_EQ(search_file_detail(FileHit{}), "");
}

TEST(SearchTab, EnterOpensAndKeepsTheFocusCtrlEnterReveals) {
    Tab t;
    t.apps = apps_named({"Notes"});
    t.hits = {{"/d/notes.txt", "notes.txt", "/d", std::nullopt, std::nullopt}};
    // Set by hand and left alone by the tab, so the file hit stays current while the query changes
    // from "no" to "not".
    t.view.facts.search_outcome_current = true;
    auto body = t.body_of(search_tab);
    t.h.click({t.body.x0 + 40, t.body.y0 + 15}, body);  // into the query box
    t.h.type("no");
    // Typed text is only queued until the next frame, so clearing here does not lose the edit
    // action it produces.
    t.actions.clear();
    t.h.frame(body);
    EXPECT_EQ(t.search, "no");
    EXPECT_FALSE(t.acts<action::SearchQueryEdited>().empty());

    t.actions.clear();
    t.h.key(dgui::Key::enter);
    t.h.frame(body);
    ASSERT_EQ(t.acts<action::OpenPath>().size(), 1u);
    EXPECT_EQ(t.acts<action::OpenPath>()[0].path, "/apps/Notes.desktop") << "apps come first";
    t.actions.clear();
    // Typed straight after Enter, queued as the window queues it: it waits while the
    // field takes the keyboard back, and is not lost.
    t.h.queue(dgui::RawInput::text_event(U't', t.h.now_secs()));
    // The limit of eight frames lets a queue that never drains end in a failed expectation below
    // instead of an endless loop.
    for (int i = 0; i < 8 && t.h.queued(); ++i)
        t.h.frame(body);
    t.h.frame(body);
    EXPECT_EQ(t.search, "not") << "the focus came back";

    // With the apps gone the file becomes the first result. The query is now "not", and Ctrl+Enter
    // must reveal that file without opening it as well.
    t.apps.clear();
    t.actions.clear();
    t.h.key(dgui::Key::enter, dgui::Mods{.ctrl = true});
    t.h.frame(body);
    EXPECT_TRUE(t.acts<action::OpenPath>().empty());
    ASSERT_EQ(t.acts<action::RevealPath>().size(), 1u);
    EXPECT_EQ(t.acts<action::RevealPath>()[0].path, "/d/notes.txt") << "the first file";
}

}  // namespace
}  // namespace doz::dozada
