// The panel's item list, rows and cells, icon buttons, menus and file icons, drawn under
// the headless harness over a real BoxApp with the fake port: the layout rules, texts
// drawn, actions queued, the menus' entries and the icon cache.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "app/menus.hpp"
#include "app/panel_open.hpp"
#include "dad/order.hpp"
#include "doz/utf8.hpp"
#include "dtest/headless.hpp"
#include "headless_view_fixture.hpp"
#include "support/box_app_fixture.hpp"
#include "ui/view/file_icons.hpp"
#include "ui/view/glyphs.hpp"
#include "ui/view/item_list.hpp"
#include "ui/view/item_row.hpp"
#include "ui/view/menus.hpp"
#include "ui/view/paint_text.hpp"
#include "ui/view/panel_frame.hpp"

namespace doz::box::test {
namespace {

using dgui::Vec2;
using dtest::Headless;

// The font text joins what the panel, the menus and the rows draw, Chinese labels included, so the
// harness has their characters from the first frame.
dgui::FontOptions view_fonts() {
    dgui::FontOptions f;
    f.sizes = {12.5f, 9.5f, 11.0f, 15.0f};
    f.text = panel_view_texts() + menu_texts() + item_row_texts();
    return f;
}

// Turns a menu into plain strings that compare as one sequence: "-" for a separator, the label in
// brackets for a header. Ticks, icons and the disabled state are lost, so tests check those on the
// entries themselves.
std::vector<std::string> labels(const std::vector<MenuEntry>& es) {
    std::vector<std::string> out;
    for (const auto& e : es)
        out.push_back(e.separator ? std::string("-")
                      : e.header  ? fmt::format("[{}]", e.label)
                                  : e.label);
    return out;
}

// Writes one byte and replaces earlier content. The folder must exist already, since a failed open
// isn't reported.
void touch(const fs::path& p) {
    std::ofstream(p) << "x";
}

// An entry made by hand for the text rules; nothing is created on disk. The path is built first
// because `name` is moved from on the next line.
dad::LibraryEntry entry(std::string name, std::string ext, bool dir = false) {
    dad::LibraryEntry e;
    e.path = fs::path("/x") / name;
    e.name = std::move(name);
    e.ext = std::move(ext);
    e.is_dir = dir;
    return e;
}

// A vertex of colour `col` in any draw list of the frame.
bool painted(ImDrawData* dd, uint32_t col) {
    // Compares the packed colour exactly, alpha included, so a faded edge vertex doesn't match but
    // the solid part of a shape does.
    for (int i = 0; i < dd->CmdListsCount; ++i)
        for (const ImDrawVert& v : dd->CmdLists[i]->VtxBuffer)
            if (v.col == col)
                return true;
    return false;
}

// --- Layout rules ---------------------------------------------------------------------

TEST(ItemListRules, GridColumnsRoundHalvesAwayFromZero) {
    // The widths agree with (w - 10) / 96 rounded, and at least 1. 250 gives 2.5 and 442 gives
    // 4.5, which must become 3 and 5; rounding halves to even would give 2 and 4.
    const std::pair<float, int> cases[] = {{0, 1},   {57, 1},  {58, 1},  {153.9f, 1},
                                           {154, 2}, {250, 3}, {442, 5}, {1000, 10}};
    for (auto [w, n] : cases)
        EXPECT_EQ(grid_columns(w), n) << w;
}

TEST(ItemListRules, KindColoursByKeyAndHash) {
    // A fallback that equals no colour in the table, so "app" returning it shows that this key
    // takes the caller's colour.
    const Rgba8 fb{1, 2, 3, 4};
    EXPECT_EQ(kind_color("doc", fb), (Rgba8{47, 111, 208, 255}));
    EXPECT_EQ(kind_color("image", fb), (Rgba8{31, 157, 103, 255}));
    EXPECT_EQ(kind_color("media", fb), (Rgba8{139, 92, 214, 255}));
    EXPECT_EQ(kind_color("archive", fb), (Rgba8{192, 122, 18, 255}));
    EXPECT_EQ(kind_color("folder", fb), (Rgba8{217, 165, 31, 255}));
    EXPECT_EQ(kind_color("app", fb), fb);
    // An empty key leaves the hash at 0 and so takes the first of the five hashed colours.
    EXPECT_EQ(kind_color("", fb), (Rgba8{209, 75, 90, 255}));
    // "a" = 97 → 2; "ab" = 97×31+98 = 3105 → 0; "Doc" differs from "doc".
    EXPECT_EQ(kind_color("a", fb), (Rgba8{138, 109, 59, 255}));
    EXPECT_EQ(kind_color("ab", fb), (Rgba8{209, 75, 90, 255}));
    EXPECT_NE(kind_color("Doc", fb), kind_color("doc", fb));
    // A long key wraps the 64-bit hash instead of saturating.
    std::string longkey(64, '\xff');
    // Repeats the hash as the expected value. The cast to uint8_t matters: where char is signed,
    // 0xff would otherwise add -1 in place of 255.
    uint64_t h = 0;
    for (char c : longkey)
        h = h * 31 + uint8_t(c);
    const Rgba8 table[5] = {{209, 75, 90, 255},
                            {44, 136, 158, 255},
                            {138, 109, 59, 255},
                            {106, 99, 199, 255},
                            {79, 138, 75, 255}};
    EXPECT_EQ(kind_color(longkey, fb), table[h % 5]);
}

TEST(ItemListRules, EdgeHitOrderOnTheBandLines) {
    // The rectangle runs from 100 to 400 across and 100 to 300 down. A point 3 in from two edges
    // is a corner, one 5 in from the side is not, and the far edges 400 and 300 still count while
    // 301 does not.
    const dgui::Rect r{100, 100, 400, 300};
    struct Case {
        float x, y;
        std::optional<ResizeEdge> e;
    } cases[] = {
        {103, 103, ResizeEdge::TopLeft},
        {105, 100, ResizeEdge::Top},
        {395, 102, ResizeEdge::Top},
        {397, 102, ResizeEdge::TopRight},
        {100, 105, ResizeEdge::Left},
        {400, 295, ResizeEdge::Right},
        {250, 300, ResizeEdge::Bottom},
        {102, 298, ResizeEdge::BottomLeft},
        {398, 298, ResizeEdge::BottomRight},
        {250, 200, std::nullopt},
        {99, 200, std::nullopt},
        {250, 301, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(panel_edge_hit(r, c.x, c.y), c.e) << c.x << "," << c.y;
}

TEST(ItemListRules, LayoutRowsInViewAndScrollbarThumb) {
    const dgui::Rect band{0, 132, 480, 488};  // viewport 4..476 × 135..485 (350 high)
    // An empty list has no scroll range and no scrollbar, so callers needn't treat zero items
    // specially.
    const auto none = list_layout(band, 0, false);
    EXPECT_EQ(none.max_scroll, 0);
    EXPECT_FALSE(scrollbar_geometry(none, band, 480, 0));

    // Ten rows fit (348 ≤ 350): no scrollbar; eleven do not.
    EXPECT_FALSE(scrollbar_geometry(list_layout(band, 10, false), band, 480, 0));
    // 1000 rows of 34 plus 8 make a content height of 34008, so the 350 high view can scroll by
    // 33658.
    const auto l = list_layout(band, 1000, false);
    EXPECT_EQ(l.item_rect(2, 10), (dgui::Rect{8, 135 + 68 - 10, 464, 135 + 102 - 10}));
    // A range starts at the first row that reaches into the view (340 / 34 = 10) and ends 12
    // later. That is slightly more than the 10.3 rows that fit, so a row cut by an edge isn't left
    // out.
    EXPECT_EQ(l.row_range(0), (std::pair<size_t, size_t>{0, 12}));
    EXPECT_EQ(l.row_range(340), (std::pair<size_t, size_t>{10, 22}));
    const auto g = scrollbar_geometry(l, band, 480, l.max_scroll);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->track, (dgui::Rect{471, 136, 476, 484}));
    EXPECT_EQ(g->thumb_height, 26);  // 348 × 350/34008 is far below the minimum
    // At the largest scroll the thumb ends on the track's bottom. Its travel therefore has to be
    // worked out from the raised minimum height, not from the proportional one.
    EXPECT_FLOAT_EQ(g->thumb_top + g->thumb_height, g->track.y1);

    // (472 - 10) / 5 gives 92.4 per column, and 11 items need three rows.
    const auto grid = list_layout(band, 11, true);  // 472 wide: 5 columns of 92.4
    EXPECT_EQ(grid.columns, 5);
    EXPECT_EQ(grid.rows, 3u);
    EXPECT_FLOAT_EQ(grid.content_height, 3 * 94 + 8);
    // Index 6 is the second cell of the second row, one column and one 94 px row in. The cell
    // itself is 4 smaller than its step both ways, which makes the gaps.
    const dgui::Rect c = grid.item_rect(6, 0);
    EXPECT_FLOAT_EQ(c.x0, 4 + 5 + 92.4f);
    EXPECT_FLOAT_EQ(c.width(), 92.4f - 4);
    EXPECT_FLOAT_EQ(c.y0, 135 + 94);
    EXPECT_FLOAT_EQ(c.height(), 90);
}

// --- Row texts --------------------------------------------------------------------------

TEST(ItemRowRules, DisplayedNamesBadgesAndSecondaryLines) {
    // Only a real extension is cut, and only the last one. ".gitignore" keeps its name because
    // nothing would be left of it, and a folder keeps its dots whatever the setting.
    struct Name {
        dad::LibraryEntry e;
        bool hide;
        const char* shown;
    } names[] = {
        {entry("report.final.pdf", "pdf"), true, "report.final"},
        {entry("report.final.pdf", "pdf"), false, "report.final.pdf"},
        {entry("README", ""), true, "README"},
        {entry(".gitignore", "gitignore"), true, ".gitignore"},
        {entry("a.b", "", true), true, "a.b"},
    };
    for (const auto& n : names)
        EXPECT_EQ(displayed_name(n.e, n.hide), n.shown) << n.e.name;

    // The badge is the extension in capitals cut to three characters. A name without an extension
    // gets a dash and a folder its own sign.
    EXPECT_EQ(badge_text(entry("x.jpeg", "jpeg")), "JPE");
    EXPECT_EQ(badge_text(entry("x", "")), "—");
    EXPECT_EQ(badge_text(entry("d", "", true)), "▣");
    EXPECT_EQ(badge_text(entry("x.straße", "straße")), "STR");
    EXPECT_EQ(badge_text(entry("x.ßx", "ßx")), "SSX");  // one letter becomes two

    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The line shows local time, so the zone is set to UTC first; the expected "22:13" would
    // otherwise depend on the machine.
    auto e = entry("a.txt", "txt");
    e.size = 2048;
    e.modified = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
    // The expected size comes from the same formatter the row uses, so these checks cover how the
    // parts are joined and not how a size is written.
    const std::string size = dad::human_size(2048);
    EXPECT_EQ(secondary_line(e, true, true), size + " · 11-14 22:13");
    EXPECT_EQ(secondary_line(e, false, true), "11-14 22:13");
    EXPECT_EQ(secondary_line(e, false, false), "");
    // A time of 0 means unknown: the time and the dot before it both disappear, even with the time
    // option on.
    e.modified = 0;
    EXPECT_EQ(secondary_line(e, true, true), size);
    EXPECT_EQ(secondary_line(entry("d", "", true), true, false), "文件夹");
}

// --- File icons -------------------------------------------------------------------------

// Frames until `done`, each after the loader answered what the last one asked; false when
// it is not done once nothing is on its way.
bool frames_until(dgui::IconLoader& loader, const std::function<void()>& frame,
                  const std::function<bool()>& done) {
    // Limited to 100 rounds so that a picture that is asked for again and again fails the test and
    // doesn't hang it. `done` is checked after the frame, because a frame is what takes in
    // pictures that have come back.
    for (int i = 0; i < 100; ++i) {
        frame();
        if (done())
            return true;
        // A picture may come back midway through a frame, after some rows were drawn
        // without it; the loader's wake then gives one more frame, as here.
        if (!loader.pending()) {
            frame();
            return done();
        }
        // Waits for the loader and not for a fixed time, so slow machines only take longer. After
        // 30 s it goes on to the next frame.
        loader.wait_idle(std::chrono::seconds(30));
    }
    return false;
}

// A solid picture, 4 px for ".tiny", 512 px for ".huge", else 32 px.
std::shared_ptr<const dgui::FileIcon> fake_picture(const std::string& path) {
    auto icon = std::make_shared<dgui::FileIcon>();
    // 4 and 512 lie on either side of the accepted 8 to 256, which gives tests both kinds of
    // refused picture by name alone.
    icon->width = icon->height = path.ends_with(".tiny") ? 4 : path.ends_with(".huge") ? 512 : 32;
    icon->rgba.assign(size_t(icon->width) * icon->height * 4, 200);
    return icon;
}

// Pictures held back until open(), so that frames run before any has come back.
struct HeldPictures {
    // Runs on the loader's thread and blocks it until open(). The path is recorded before the
    // wait, so a lookup still on its way can be counted. After open() the condition already holds
    // and later calls pass straight through.
    std::shared_ptr<const dgui::FileIcon> give(const std::string& path) {
        std::unique_lock lock(mu);
        asked.push_back(path);
        cv.wait(lock, [&] { return opened; });
        return fake_picture(path);
    }
    void open() {
        std::lock_guard lock(mu);
        opened = true;
        cv.notify_all();
    }
    // Returns a copy made under the lock, since the loader's thread may add a path at any time.
    std::vector<std::string> asked_for() {
        std::lock_guard lock(mu);
        return asked;
    }

    std::mutex mu;
    std::condition_variable cv;
    bool opened = false;
    std::vector<std::string> asked;
};

class FileIconTest : public ::testing::Test {
  protected:
    // The item's texture once its key has come back from the loader.
    std::optional<uint64_t> get(const std::string& path, const std::string& ext, bool dir = false) {
        // Draws frames until the key is in the cache, then returns what the last frame got. An
        // empty result with the key present means that the picture was refused and stored as
        // "none".
        std::optional<uint64_t> t;
        const std::string key = icon_key(path, ext, dir);
        EXPECT_TRUE(frames_until(
            loader,
            [&] {
                // The texture is asked for inside a frame, as the rows do it.
                h.frame([&](const dgui::FrameInput&) {
                    t = file_icon_texture(cache, loader, path, ext, dir);
                });
            },
            [&] { return cache.contains(key); }))
            << path;
        return t;
    }

    Headless h{{200, 200}};
    IconCache cache;
    // Written on the loader's thread before each picture is handed back.
    std::vector<std::string> lookups;
    // Declared last and so destroyed first, before the `lookups` that its callback writes to.
    dgui::IconLoader loader{"test-icons", [this](const std::string& path, bool) {
                                lookups.push_back(path);
                                return fake_picture(path);
                            }};
};

TEST(FileIconRules, Keys) {
    // Programs, shortcuts and icon files can each look different, so their key holds the full
    // path. Other items share one key per type. Being a folder is decided first, so "photos.lnk"
    // as a folder doesn't get a key of its own.
    struct Case {
        const char* path;
        const char* ext;
        bool dir;
        const char* key;
    } cases[] = {
        {"/a/b.pdf", "pdf", false, "pdf"},        {"/a/Setup.EXE", "exe", false, "p:/a/Setup.EXE"},
        {"/a/x.lnk", "lnk", false, "p:/a/x.lnk"}, {"/a/x.url", "url", false, "p:/a/x.url"},
        {"/a/x.ico", "ico", false, "p:/a/x.ico"}, {"/a/x.msi", "msi", false, "p:/a/x.msi"},
        {"/a/photos.lnk", "", true, "<dir>"},     {"/a/Makefile", "", false, "<none>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(icon_key(c.path, c.ext, c.dir), c.key) << c.path;
}

TEST_F(FileIconTest, SharedPerTypeOwnPerFileAndFailuresCachedAsNone) {
    const auto a = get("/one/a.pdf", "pdf"), b = get("/two/b.pdf", "pdf");
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    // The second PDF lies in another folder and still causes no lookup, as its key is the same.
    EXPECT_EQ(lookups.size(), 1u);
    const auto s1 = get("/a/x.lnk", "lnk"), s2 = get("/a/y.lnk", "lnk");
    ASSERT_TRUE(s1 && s2);
    EXPECT_NE(*s1, *s2);
    // One lookup for the PDF and one for each of the two shortcuts.
    EXPECT_EQ(lookups.size(), 3u);

    // Out of [8, 256]: no texture, and not asked again.
    EXPECT_FALSE(get("/a/b.tiny", "tiny"));
    EXPECT_FALSE(get("/a/b.huge", "huge"));
    EXPECT_FALSE(get("/c/d.tiny", "tiny"));
    // Two more lookups for three calls: the second ".tiny" finds its stored refusal and isn't
    // looked up again.
    EXPECT_EQ(lookups.size(), 5u);
    EXPECT_TRUE(cache.contains("tiny") && !cache.at("tiny"));

    // Sorted first so that the comparison doesn't depend on the cache's order. The two refused
    // types are absent, since they have no texture to name.
    auto names = icon_texture_names(cache);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"doz-icon:p:/a/x.lnk", "doz-icon:p:/a/y.lnk",
                                               "doz-icon:pdf"}));
}

TEST_F(FileIconTest, EmptiedWholeAt192KeysAndAfterADelete) {
    // Every round uses a new extension and so a new key, which fills the cache exactly to its
    // limit without emptying it.
    for (int i = 0; i < 192; ++i)
        get(fmt::format("/f.e{}", i), fmt::format("e{}", i));
    EXPECT_EQ(cache.size(), 192u);
    get("/f.new", "new");
    // The 193rd key empties the cache before it goes in. There is no dropping of single old
    // entries, so all other types have to be looked up again.
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(icon_texture_names(cache), (std::vector<std::string>{"doz-icon:new"}));

    // The app's Delete empties the map; the next frame asks again.
    cache.clear();
    const size_t before = lookups.size();
    get("/f.new", "new");
    EXPECT_EQ(lookups.size(), before + 1);
    EXPECT_EQ(icon_texture_names(cache).size(), 1u);
}

// The drag ghost takes the icon of the dragged item's type from the rows' cache: none
// while the picture is on its way, then the same texture a row of that type draws.
TEST_F(FileIconTest, TheGhostShowsTheDraggedItemsIcon) {
    // A folder and a file take different keys ("<dir>" and "pdf"), and the ghost must follow the
    // same rule for both.
    for (bool dir : {false, true}) {
        SCOPED_TRACE(dir);
        DragGhost ghost;
        ghost.path = dir ? "/w/Photos" : "/w/report.pdf";
        ghost.ext = dir ? "" : "pdf";
        ghost.is_dir = dir;
        const std::string key = icon_key(ghost.path, ghost.ext, dir);
        // The first frame can only send the request. The ghost is drawn without an icon until a
        // later frame finds the picture in the cache.
        h.frame([&](const dgui::FrameInput&) { update_ghost_icon(ghost, cache, loader); });
        EXPECT_FALSE(ghost.icon) << "on its way";
        ASSERT_TRUE(frames_until(
            loader,
            [&] {
                h.frame([&](const dgui::FrameInput&) { update_ghost_icon(ghost, cache, loader); });
            },
            [&] { return ghost.icon.has_value(); }));
        // get() finds the key already cached, so equality means that the ghost and the rows share
        // one texture.
        EXPECT_EQ(ghost.icon, get(ghost.path.string(), ghost.ext, dir));
    }
}

// --- Menus ------------------------------------------------------------------------------

class MenuRulesTest : public BoxAppTest {
  protected:
    void SetUp() override {
        // The tree has two folders to move into, one nested folder that must not turn up as a
        // target line in the compared menu, three library files for multiple selection and one
        // desktop file. reload_items() comes last so that the model lists them all.
        fs::create_directories(lib / "Photos");
        fs::create_directories(lib / "Work");
        fs::create_directories(lib / "Photos" / "Inner");
        touch(lib / "a.pdf");
        touch(lib / "b.txt");
        touch(lib / "c.txt");
        touch(desk / "d.txt");
        make();
        app->reload_items();
    }
    // Finds the visible row of a path. The reference points into the visible list, so it must not
    // be used after the list is rebuilt. On failure the first row is returned so the test can go
    // on, which needs a list that isn't empty.
    const VisibleItem& row(const fs::path& p) {
        for (const auto& r : app->model.visible)
            if (same_path(r.entry->path, p))
                return r;
        ADD_FAILURE() << p;
        return app->model.visible.front();
    }
    // The expected category lines in the order of the configuration. The item's own category is
    // left out, since moving it there would change nothing.
    std::vector<std::string> category_lines(const std::string& except) const {
        std::vector<std::string> out;
        for (const auto& c : app->model.config().categories)
            if (c.key != except)
                out.push_back("归入「" + c.label + "」");
        return out;
    }
};

TEST_F(MenuRulesTest, MoreMenuFollowsTheOptionsAndTheSlider) {
    // With acrylic off the slider line isn't offered, which makes 13 entries. With it on there are
    // 14, the slider standing right after its toggle at index 9.
    app->model.config().acrylic = false;
    const auto off = more_menu_items(app->model.config(), app->window.desktop_blurs);
    EXPECT_EQ(labels(off),
              (std::vector<std::string>{"刷新", "打开收纳库", "自动收纳桌面", "显示隐藏项目",
                                        "改为单击打开", "-", "打开后自动收起", "点击外部后收起",
                                        "压克力背景", "-", "新建分类", "平台设置", "关于zur"}));
    // The lines for hidden items and for the click mode name what a click would do next, so both
    // labels turn round when their options are set. The acrylic line keeps its label and shows a
    // tick.
    app->model.config().acrylic = true;
    app->model.config().show_hidden = true;
    app->model.config().single_click_open = true;
    const auto on = more_menu_items(app->model.config(), app->window.desktop_blurs);
    ASSERT_EQ(on.size(), 14u);
    EXPECT_EQ(on[3].label, "隐藏系统隐藏项目");
    EXPECT_EQ(on[3].icon, MenuGlyph::Hidden);
    EXPECT_EQ(on[4].label, "改为双击打开");
    EXPECT_TRUE(on[8].ticked);
    EXPECT_EQ(on[9].label, "透明度");
    // The slider has no action to queue: it writes its value directly while it is dragged.
    EXPECT_FALSE(on[9].action);
    // The slider covers the stored values 120 to 255, so 187 sits at 67 / 135. Stored values
    // outside that range are shown at the nearest end and not refused.
    for (auto [stored, v] :
         {std::pair{60, 0.0f}, {120, 0.0f}, {187, 67.0f / 135}, {255, 1.0f}, {900, 1.0f}})
        EXPECT_FLOAT_EQ(acrylic_slider_value(uint16_t(stored)), v) << stored;
    EXPECT_EQ(acrylic_from_slider(0), 120);
    EXPECT_EQ(acrylic_from_slider(1), 255);
    EXPECT_EQ(acrylic_from_slider(0.5f), 188);  // 187.5 rounds away from zero

    // Stands in for text measuring with one width for every label: 10 gives the minimum of 170,
    // 200 gives 200 + 52 = 252, and 900 is cut at 320.
    const auto fixed = [](float w) { return [w](std::string_view) { return w; }; };
    EXPECT_EQ(menu_width(off, 170, fixed(10)), 170);
    EXPECT_EQ(menu_width(off, 170, fixed(200)), 252);
    EXPECT_EQ(menu_width(off, 170, fixed(900)), 320);
}

TEST_F(MenuRulesTest, PopupHeightAndPlacementClamp) {
    std::vector<MenuEntry> es(5);
    es[2].separator = true;
    // Four lines of 25 and a separator of 7. A title takes 26 where an untitled menu has 6, and 8
    // is the padding.
    EXPECT_EQ(menu_height(es, true, 520), 25 * 4 + 7 + 26 + 8);
    EXPECT_EQ(menu_height(es, false, 520), 25 * 4 + 7 + 6 + 8);
    // Forty lines would need over 1000. The height stops at 460, or at 24 less than the panel when
    // that is smaller, as for 300 - 24 = 276. The rest is reached by scrolling.
    EXPECT_EQ(menu_height(std::vector<MenuEntry>(40), false, 520), 460);
    EXPECT_EQ(menu_height(std::vector<MenuEntry>(40), false, 300), 276);
    const dgui::Rect P{0, 0, 480, 520};
    OpenMenu m;
    m.width = 212;
    m.x = 400;
    m.y = 500;
    // Opened near the bottom right corner, the menu is pushed back to stay 6 inside the panel: 474
    // - 212 = 262 across and 514 - 100 = 414 down.
    EXPECT_EQ(menu_placement(m, P, 100), (dgui::Rect{262, 414, 474, 514}));
    m.x = -50;
    m.y = -50;
    EXPECT_EQ(menu_placement(m, P, 100), (dgui::Rect{6, 6, 218, 106}));
    m.width = 600;  // wider than the panel: its left edge + 6
    m.x = 100;
    EXPECT_EQ(menu_placement(m, P, 100).x0, 6);
}

TEST_F(MenuRulesTest, ItemMenusAsLabelSequences) {
    auto& model = app->model;
    const fs::path a = lib / "a.pdf";
    const auto& ra = row(a);
    // The whole menu of one library file in order, including separators, so a line added, dropped
    // or moved shows up here. The category lines depend on the configuration and are added below.
    std::vector<std::string> one = {"打开",
                                    "在资源管理器中显示",
                                    "属性",
                                    "-",
                                    "复制完整路径",
                                    "复制文件名",
                                    "重命名…",
                                    "-",
                                    "[移入文件夹]",
                                    "移入「Photos」",
                                    "移入「Work」",
                                    "选择文件夹…",
                                    "-",
                                    "[移动到分类]"};
    for (auto& c : category_lines(ra.entry->category))
        one.push_back(c);
    for (const char* s : {"-", "放回桌面", "删除到回收站", "-", "取消选择", "打开桌面目录"})
        one.push_back(s);
    const auto ea = item_menu_items(model, a, {a});
    EXPECT_EQ(labels(ea), one);
    // The place in `one` is also the place in the menu, because the two sequences were just
    // compared. The delete line must carry the danger mark.
    EXPECT_TRUE(ea[std::find(one.begin(), one.end(), "删除到回收站") - one.begin()].danger);
    // Copying the name uses the same action as copying the path; only the text differs.
    EXPECT_EQ(std::get<act::CopyPath>(*ea[5].action).text, "a.pdf");

    // A manual category adds its clearing line before the separator.
    Entries marked = *model.library_items;
    for (auto& e : marked)
        if (same_path(e.path, a))
            e.manual = true;
    model.library_items = share_entries(std::move(marked));
    auto manual = labels(item_menu_items(model, a, {a}));
    EXPECT_NE(std::find(manual.begin(), manual.end(), "清除手动分类"), manual.end());

    // A library folder under search: no expand line, but the new sub-folder line.
    const fs::path photos = lib / "Photos";
    // "pho" keeps Photos in the list. A search result can't be expanded, so the new sub-folder
    // line takes index 1, where "展开" stands without a search.
    model.search = "pho";
    model.refresh_visible();
    const auto folder = labels(item_menu_items(model, photos, {photos}));
    EXPECT_EQ(folder[0], "打开文件夹");
    EXPECT_EQ(folder[1], "新建子文件夹…");
    EXPECT_EQ(std::count(folder.begin(), folder.end(), "展开"), 0);
    // A folder must not be offered itself as a target.
    EXPECT_EQ(std::count(folder.begin(), folder.end(), "移入「Photos」"), 0);
    model.search.clear();
    model.refresh_visible();
    EXPECT_EQ(labels(item_menu_items(model, photos, {photos}))[1], "展开");

    // A desktop item collects.
    const fs::path d = desk / "d.txt";
    // For a desktop item the category lines collect it into the library instead of moving it
    // within, so the same labels must carry another action. Lines that make sense only for library
    // items are absent.
    const auto de = item_menu_items(model, d, {d});
    auto dl = labels(de);
    EXPECT_EQ(dl[1], "收纳到盒子");
    EXPECT_NE(std::find(dl.begin(), dl.end(), "[收纳到分类]"), dl.end());
    EXPECT_EQ(std::count(dl.begin(), dl.end(), "放回桌面"), 0);
    EXPECT_EQ(std::count(dl.begin(), dl.end(), "清除手动分类"), 0);
    for (const auto& e : de) {
        if (e.label.starts_with("归入")) {
            EXPECT_TRUE(std::holds_alternative<act::Collect>(*e.action));
        }
    }

    // Three selected items.
    const std::vector<fs::path> three = {a, lib / "b.txt", lib / "c.txt"};
    // With several items the menu opens with a count and acts on all of them. The copied text has
    // one path per line, in the order of the selection, with no line break at the end.
    const auto tl = item_menu_items(model, a, three);
    const auto tls = labels(tl);
    EXPECT_EQ(tls[0], "[已选中 3 项]");
    EXPECT_EQ(tls[1], "复制全部路径");
    EXPECT_EQ(std::get<act::CopyPath>(*tl[1].action).text,
              a.string() + "\n" + three[1].string() + "\n" + three[2].string());
    EXPECT_EQ(std::count(tls.begin(), tls.end(), "删除选中 3 项到回收站"), 1);
}

TEST_F(MenuRulesTest, OnlyCategoryBeingTheItemsOwnShowsNoCategoryLines) {
    const fs::path a = lib / "a.pdf";
    // Copied, since the categories are cut down to this key next.
    const std::string key = row(a).entry->category;
    auto& cats = app->model.config().categories;
    std::erase_if(cats, [&](const dad::Category& c) { return c.key != key; });
    const auto ls = labels(item_menu_items(app->model, a, {a}));
    // The header goes together with its lines; a header over nothing must not remain.
    EXPECT_EQ(std::count(ls.begin(), ls.end(), "[移动到分类]"), 0);
    for (const auto& l : ls)
        EXPECT_FALSE(l.starts_with("归入"));
}

// --- The list and its menus in frames -------------------------------------------------

class ListViewTest : public HeadlessViewTest {
  protected:
    ListViewTest() : HeadlessViewTest({480, 520}, view_fonts()) {}

    // No theme icons: every item shows its badge.
    void SetUp() override {
        // make() has to come first: the loader that is replaced here belongs to the app it
        // creates. An empty picture stands for "no icon", which leads to the badge.
        make();
        app->icons.loader = dgui::IconLoader("test-icons", [](const std::string&, bool) {
            return std::shared_ptr<const dgui::FileIcon>();
        });
    }

    // Passes on the folder that a drop is aimed at, which the fixture's frame doesn't set.
    void dress(PanelView& v) override { v.drop_target_folder = drop_folder; }
    // Counts the texts of the last frame only, so call it after the frame that it is meant for.
    size_t drawn(std::string_view prefix) const {
        size_t n = 0;
        for (const auto& t : h.texts())
            n += t.text.starts_with(prefix);
        return n;
    }
    // The numbers are padded to three digits, so order by name equals order by number and the
    // prefix "f0" fits the first hundred.
    void files(int n) {
        for (int i = 0; i < n; ++i)
            touch(lib / fmt::format("f{:03}.txt", i));
        app->reload_items();
    }

    std::optional<fs::path> drop_folder;
};

TEST_F(ListViewTest, OnlyRowsInViewAreDrawnAndTheWheelScrollsWithinBounds) {
    files(200);
    at(200, 300);
    frame();
    // Band 132..488: viewport 135..485, rows of 34: 11 drawn (the 11th cut).
    EXPECT_EQ(drawn("f0"), 11u);
    ASSERT_TRUE(view->scrollbar_rect);
    // The scrollbar's place is the one that the geometry rule gives for a band 480 wide.
    EXPECT_EQ(view->scrollbar_rect->x0, 471);

    h.wheel({0, -3});
    frame();
    EXPECT_GT(app->panel.scroll, 0);
    // A turn far beyond the end must stop at the content height less the view: 6808 - 350 = 6458.
    // The last row is then drawn and the first is not.
    h.wheel({0, -10000});
    frame();
    EXPECT_FLOAT_EQ(app->panel.scroll, 200 * 34 + 8 - 350);
    EXPECT_NE(h.find_text("f199.txt"), nullptr);
    EXPECT_EQ(h.find_text("f000.txt"), nullptr);

    // Over the header, or with a menu open, the wheel does nothing.
    const float s = app->panel.scroll;
    at(200, 20);
    h.wheel({0, 5});
    frame();
    EXPECT_FLOAT_EQ(app->panel.scroll, s);
    at(200, 300);
    // Even a menu without entries keeps the wheel away from the list. The menu is removed again
    // before the click below, as it would take that too.
    app->panel.menu = OpenMenu{};
    app->panel.menu->width = 100;
    h.wheel({0, 5});
    frame();
    EXPECT_FLOAT_EQ(app->panel.scroll, s);
    app->panel.menu.reset();

    // A click on the track centres the thumb there.
    click(473, 136);
    // Centred on 136 the thumb would begin above the track, so it stops at the top and the scroll
    // becomes 0.
    EXPECT_FLOAT_EQ(app->panel.scroll, 0);
}

TEST_F(ListViewTest, FolderDropAreasAreTheVisiblePartOnly) {
    fs::create_directories(lib / "Zfolder");
    files(10);
    // The folder's row isn't in the list until folders are shown, so the visible rows are rebuilt
    // after the option is set.
    app->model.config().show_folders = true;
    app->model.refresh_visible();
    frame();
    ASSERT_EQ(view->folder_drop_areas.size(), 1u);
    const dgui::Rect first = view->folder_drop_areas[0].rect;
    EXPECT_EQ(first.height(), 34);
    // The folder is the first row although its name begins with Z. Scrolled by 10, its row starts
    // at 125, but only 135 to 159 can be seen, and only those 24 px may take a drop.
    app->panel.scroll = 10;
    frame();
    ASSERT_EQ(view->folder_drop_areas.size(), 1u);
    EXPECT_FLOAT_EQ(view->folder_drop_areas[0].rect.y0, 135);
    EXPECT_FLOAT_EQ(view->folder_drop_areas[0].rect.height(), 24);
}

TEST_F(ListViewTest, RowClicksSelectOpenAndRightClicksOpenTheMenus) {
    files(4);
    const auto& rows = app->model.visible;
    ASSERT_EQ(rows.size(), 4u);
    // The middle of the first row: the view starts at 135 and a row is 34 high. Adding 34 per row
    // reaches the others.
    const float y0 = 135 + 17;
    // In double-click mode a single click changes the selection only; no action may be queued.
    click(200, y0);
    EXPECT_EQ(app->model.selection.size(), 1u);
    EXPECT_TRUE(app->panel.pending_actions.empty());
    EXPECT_EQ(cursor, dgui::PointerShape::hand);

    // Three selected, right click on one of them: a menu for three.
    app->model.selection = {rows[0].entry->path, rows[1].entry->path, rows[2].entry->path};
    click(200, y0 + 34, dgui::MouseButton::secondary);
    ASSERT_TRUE(app->panel.menu);
    EXPECT_EQ(app->model.selection.size(), 3u);
    EXPECT_EQ(app->panel.menu->entries[0].label, "已选中 3 项");
    EXPECT_EQ(app->panel.menu->width, 212);
    EXPECT_FLOAT_EQ(app->panel.menu->x, 200);

    // While the menu is open a row click does nothing; choosing an entry queues it.
    ASSERT_TRUE(view->menu_rect);
    const dgui::Rect m = *view->menu_rect;
    // This points at the fourth row while the menu is up. Neither the selection nor the menu may
    // change.
    click(200, y0 + 34 * 3);
    EXPECT_EQ(app->model.selection.size(), 3u);
    ASSERT_TRUE(app->panel.menu);
    // The second line ("复制全部路径") of an untitled menu: top + 2 + 25.
    click(m.x0 + 40, m.y0 + 4 + 2 + 25 + 12);
    // Choosing a line closes the menu and puts its action in the queue. The view doesn't carry it
    // out, so the test reads it there.
    EXPECT_FALSE(app->panel.menu);
    ASSERT_EQ(app->panel.pending_actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<act::CopyPath>(app->panel.pending_actions[0]));
    app->panel.pending_actions.clear();

    // Right click on an unselected row: it alone is selected.
    click(200, y0 + 34 * 3, dgui::MouseButton::secondary);
    EXPECT_EQ(app->model.selection.size(), 1u);
    EXPECT_TRUE(app->model.selection.contains(rows[3].entry->path));
    EXPECT_EQ(app->panel.menu->entries[0].label, "打开");
    app->panel.menu.reset();

    // Empty area: a left click clears, a right click clears and opens its menu.
    click(200, 450);
    EXPECT_TRUE(app->model.selection.empty());
    EXPECT_FALSE(app->panel.menu);
    app->model.selection.insert(rows[0].entry->path);
    click(200, 450, dgui::MouseButton::secondary);
    EXPECT_TRUE(app->model.selection.empty());
    ASSERT_TRUE(app->panel.menu);
    EXPECT_EQ(labels(app->panel.menu->entries), labels(empty_area_items()));
    EXPECT_EQ(app->panel.menu->width, 192);
    app->panel.menu.reset();

    // Single-click open, and a double click opens otherwise.
    app->model.config().single_click_open = true;
    click(200, y0);
    ASSERT_EQ(app->panel.pending_actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<act::Open>(app->panel.pending_actions[0]));
    app->panel.pending_actions.clear();
    app->model.config().single_click_open = false;
    // Two presses at one place, with a frame after each press and release so that none is merged
    // with the next. Open must be queued exactly once, by the second press.
    at(200, y0);
    frame();
    h.mouse_down();
    frame();
    h.mouse_up();
    frame();
    h.mouse_down();
    frame();
    h.mouse_up();
    frame();
    EXPECT_EQ(
        std::count_if(app->panel.pending_actions.begin(), app->panel.pending_actions.end(),
                      [](const BoxAction& a) { return std::holds_alternative<act::Open>(a); }),
        1);
}

// Ctrl and Shift come from the desktop's live key state (the port), not the window's.
TEST_F(ListViewTest, RowClicksTakeCtrlAndShiftFromTheLiveState) {
    files(5);
    const auto& rows = app->model.visible;
    // The middle of row `i`, so that the clicks below can name rows by index.
    auto y = [](int i) { return 135 + 17 + 34.0f * float(i); };
    auto selected = [&] {
        std::vector<int> out;
        for (int i = 0; i < int(rows.size()); ++i)
            if (app->model.selection.contains(rows[size_t(i)].entry->path))
                out.push_back(i);
        return out;
    };
    click(200, y(0));
    EXPECT_EQ(selected(), (std::vector<int>{0}));
    port.input.ctrl = true;  // Ctrl toggles
    click(200, y(2));
    EXPECT_EQ(selected(), (std::vector<int>{0, 2}));
    // Ctrl on a selected row removes it. It still becomes the last clicked row, which is why the
    // Shift click on row 3 takes in 0 to 3 and not 2 to 3.
    click(200, y(0));
    EXPECT_EQ(selected(), (std::vector<int>{2}));
    port.input.ctrl = false;
    port.input.shift = true;  // Shift extends from the last clicked row
    click(200, y(3));
    EXPECT_EQ(selected(), (std::vector<int>{0, 1, 2, 3}));
    port.input.shift = false;
    // A plain click drops the extended selection and keeps only its own row.
    click(200, y(4));
    EXPECT_EQ(selected(), (std::vector<int>{4}));
}

// The line rule the tests outside find entries with is the one the popup draws with.
TEST_F(ListViewTest, MenuLineTopsAreWhereThePopupTakesClicks) {
    app->model.config().acrylic = false;
    OpenMenu m;
    m.entries = more_menu_items(app->model.config());
    m.title = "更多操作";
    m.x = 200;
    m.y = 41;
    m.width = 200;
    app->panel.menu = m;
    // The menu's final rectangle is known only after a frame, and the line positions are worked
    // out from it.
    frame();
    ASSERT_TRUE(view->menu_rect);
    const auto tops = menu_line_tops(m.entries, *view->menu_rect, true, 0);
    for (const char* label : {"刷新", "平台设置", "关于zur"}) {
        size_t i = 0;
        while (m.entries[i].label != label)
            ++i;
        // Put back for each label, because the click on the line before closed the menu.
        app->panel.menu = m;
        app->panel.pending_actions.clear();
        click(view->menu_rect->x0 + 40, tops[i] + 12);
        ASSERT_EQ(app->panel.pending_actions.size(), 1u) << label;
        // Compares which kind of action was queued, not its contents, which is enough to tell
        // these lines apart.
        EXPECT_EQ(app->panel.pending_actions[0].index(), m.entries[i].action->index()) << label;
    }
}

// Where the desktop blurs nothing behind the panel, the acrylic lines are greyed with a
// tooltip: a click on the toggle and a press on the slider change nothing. With blur both
// act.
TEST_F(ListViewTest, WithoutBlurTheAcrylicLinesAreGreyedAndTakeNoInput) {
    // Acrylic must be on, or the menu has no slider line to test.
    app->model.config().acrylic = true;
    for (bool blurs : {false, true}) {
        SCOPED_TRACE(blurs);
        // Starts each round from a value that is not an end of the slider, so a press that goes
        // through shows as 120 and one that is ignored leaves 200.
        app->model.config().acrylic_alpha = 200;
        OpenMenu m;
        m.entries = more_menu_items(app->model.config(), blurs);
        m.title = "更多操作";
        m.x = 200;
        m.y = 41;
        m.width = 200;
        size_t toggle = 0, slider = 0;
        for (size_t i = 0; i < m.entries.size(); ++i) {
            if (m.entries[i].label == "压克力背景")
                toggle = i;
            if (m.entries[i].slider)
                slider = i;
        }
        // Also fails if no slider line was found, since the index would still be 0.
        ASSERT_GT(slider, toggle);
        for (size_t i : {toggle, slider}) {
            EXPECT_EQ(m.entries[i].disabled, !blurs);
            EXPECT_EQ(m.entries[i].tooltip, blurs ? "" : kNoBlurTip);
        }
        app->panel.menu = m;
        app->panel.pending_actions.clear();
        frame();
        ASSERT_TRUE(view->menu_rect);
        const auto tops = menu_line_tops(m.entries, *view->menu_rect, true, 0);
        // The slider's left end stores the least alpha.
        at(view->menu_rect->x0 + 60, tops[slider] + 12);
        // The slider follows the port's live button, so the press is made there and not through
        // the harness's mouse. x + 60 lies left of the track, which counts as its left end.
        port.input.primary = true;
        frame();
        port.input.primary = false;
        frame();
        EXPECT_EQ(app->model.config().acrylic_alpha, blurs ? 120 : 200);
        // The toggle is an ordinary line and takes a click from the harness. Greyed, it must queue
        // nothing.
        click(view->menu_rect->x0 + 40, tops[toggle] + 12);
        EXPECT_EQ(app->panel.pending_actions.size(), blurs ? 1u : 0u);
    }
}

// Every character outside ASCII that the panel draws in its menus, dialogs, rows and
// empty states is in the text its fonts are baked with (the box's fonts use
// panel_view_texts()), so none waits for a later bake or shows as a box.
TEST_F(ListViewTest, EveryDrawnCharacterIsInTheFontText) {
    const std::string text = panel_view_texts();
    // The set holds whole characters and not bytes, because most of the drawn labels take several
    // bytes for each character.
    std::set<char32_t> baked;
    for (char32_t c : Utf8Chars(text))
        baked.insert(c);
    std::set<std::string> missing;
    // Collects failures instead of stopping at the first, each with the state it was drawn in, so
    // one run lists every absent character. ASCII isn't checked.
    auto check = [&](const std::string& state) {
        for (const auto& t : h.texts())
            for (char32_t c : Utf8Chars(t.text))
                if (c > 0x7f && !baked.contains(c))
                    missing.insert(state + ": " + t.text);
    };
    // A folder, a name without an extension and a normal file bring out the three kinds of badge.
    fs::create_directories(lib / "Folder");
    touch(lib / "README");
    touch(lib / "a.pdf");
    app->model.config().show_folders = true;
    app->reload_items();
    at(200, 480);
    for (auto mode : {dad::ViewMode::list, dad::ViewMode::grid}) {
        app->model.config().view_mode = mode;
        frame();
        check("rows");
    }
    app->model.config().view_mode = dad::ViewMode::list;
    app->model.config().acrylic = true;
    const auto& row = app->model.visible.back();
    // One menu of each kind, and the item menu for one item as well as for two, since a selection
    // of several uses other texts.
    const std::vector<std::pair<std::string, std::vector<MenuEntry>>> menus = {
        {"more", more_menu_items(app->model.config())},
        {"empty area", empty_area_items()},
        {"sort", sort_menu_entries(app->model.config())},
        {"display", display_menu_entries(app->model.config())},
        {"item", item_menu_items(app->model, row.entry->path, {row.entry->path})},
        {"items", item_menu_items(app->model, row.entry->path,
                                  {app->model.visible[0].entry->path, row.entry->path})},
    };
    for (const auto& [name, entries] : menus) {
        OpenMenu m;
        m.entries = entries;
        m.title = "更多操作";
        m.width = 300;
        app->panel.menu = m;
        frame();
        check(name);
    }
    app->panel.menu.reset();
    // Copied because `row` refers into the visible list, which is rebuilt further down.
    const fs::path p = row.entry->path;
    for (BoxDialog d : std::vector<BoxDialog>{dlg::DeleteConfirm{{p}}, dlg::Rename{p, "a"},
                                              dlg::NewFolder{lib, ""}, dlg::NewCategory{},
                                              dlg::CollectConfirm{{p}}, dlg::About{}}) {
        // One dialog at a time replaces the one before. Each needs its own frame, as the check
        // reads only the last frame's texts.
        app->panel.dialog = d;
        frame();
        check(fmt::format("dialog {}", d.index()));
    }
    app->panel.dialog.reset();
    // The empty states: a search without a match, an empty library, the desktop.
    app->model.search = "zzz";
    app->model.refresh_visible();
    frame();
    check("no match");
    app->model.search.clear();
    // Empties the library on disk and reloads, so that the empty state comes about as it does in
    // use.
    fs::remove_all(lib / "Folder");
    fs::remove(lib / "README");
    fs::remove(lib / "a.pdf");
    app->reload_items();
    frame();
    check("empty library");
    app->model.set_page(Page::desktop());
    app->model.refresh_visible();
    frame();
    check("empty desktop");
    EXPECT_TRUE(missing.empty()) << fmt::format("{}", fmt::join(missing, "\n"));
}

TEST_F(ListViewTest, ExpanderOnlyOffTheDesktopAndWithoutSearch) {
    fs::create_directories(lib / "Folder");
    app->model.config().show_folders = true;
    app->reload_items();
    ASSERT_EQ(app->model.visible.size(), 1u);
    // The expander lies at the row's left: 4 to the view's edge, 4 more to the row and 9 into it.
    const float ex = 4 + 4 + 9, cy = 135 + 17;
    // With single-click open, a click that reached the row would queue Open. ExpandFolder alone in
    // the queue shows that the expander took the click for itself.
    app->model.config().single_click_open = true;
    app->model.selection.insert(lib / "Folder");
    click(ex, cy);
    ASSERT_EQ(app->panel.pending_actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<act::ExpandFolder>(app->panel.pending_actions[0]));
    EXPECT_EQ(app->model.selection.size(), 1u);
    app->panel.pending_actions.clear();

    // Under a search the same point selects and opens.
    app->model.search = "fold";
    app->model.refresh_visible();
    app->model.selection.clear();
    click(ex, cy);
    EXPECT_EQ(app->model.selection.size(), 1u);
    ASSERT_EQ(app->panel.pending_actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<act::Open>(app->panel.pending_actions[0]));
}

TEST_F(ListViewTest, RowShowsBadgeNameWidthAndSecondaryLine) {
    touch(lib / "a-very-long-name-that-will-not-fit-in-the-row-at-all-abcdefghijklmnop.pdf");
    app->reload_items();
    // With size and time both off the row has no second text, which leaves the name its greatest
    // width.
    app->model.config().show_size = app->model.config().show_time = false;
    at(200, 480);
    frame();
    const auto* badge = h.find_text("PDF");
    ASSERT_NE(badge, nullptr);
    const dgui::DrawnText* name = nullptr;
    // Looked up by its beginning, because the drawn text is shortened and ends in an ellipsis.
    for (const auto& t : h.texts())
        if (t.text.starts_with("a-very"))
            name = &t;
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->text.ends_with("…"));
    // Row 8..464: without a secondary line the name may reach R - 20.
    EXPECT_LE(name->pos.x + name->size.x, 464 - 20 + 0.5f);
    // The name must also go past 464 - 126 = 338, the limit used with a second text, so the free
    // space is really taken. Once the size is shown, the name has to stop there.
    EXPECT_GT(name->pos.x + name->size.x, 464 - 126);
    app->model.config().show_size = true;
    frame();
    for (const auto& t : h.texts()) {
        if (t.text.starts_with("a-very")) {
            EXPECT_LE(t.pos.x + t.size.x, 464 - 126 + 0.5f);
        }
    }
    // The badge's fill is the kind colour × 0.18.
    const Rgba8 fill =
        scale_bytes(kind_color(app->model.visible[0].entry->category, pal.accent), 0.18f);
    EXPECT_TRUE(painted(h.draw_data(), im_col(fill)));
}

TEST_F(ListViewTest, RowsKeepTheirLayoutUntilTheIconArrivesAndATypeIsLookedUpOnce) {
    files(8);
    // Shared, because the loader's callback keeps its own hold on it beside the test's.
    auto held = std::make_shared<HeldPictures>();
    app->icons.loader = dgui::IconLoader(
        "test-icons", [held](const std::string& path, bool) { return held->give(path); });
    // The place of each name, so that the rows before and after the icons arrive can be compared
    // as a whole.
    auto name_spots = [&] {
        std::map<std::string, Vec2> at;
        for (const auto& t : h.texts())
            if (t.text.starts_with("f0"))
                at[t.text] = t.pos;
        return at;
    };
    // Whole-texture 21 px quads: the rows' icons (glyphs and fills use parts of the atlas).
    auto icon_quads = [&] {
        // Corners i and i + 2 of a quad lie opposite each other. One with texture coordinates 0,0
        // and 1,1 shows a whole texture, and the size check leaves out quads that aren't 21 × 21.
        size_t n = 0;
        ImDrawData* dd = h.draw_data();
        for (int l = 0; l < dd->CmdListsCount; ++l) {
            const ImVector<ImDrawVert>& vx = dd->CmdLists[l]->VtxBuffer;
            for (int i = 0; i + 3 < vx.Size; ++i)
                n += vx[i].uv.x == 0 && vx[i].uv.y == 0 && vx[i + 2].uv.x == 1 &&
                     vx[i + 2].uv.y == 1 && std::fabs(vx[i + 2].pos.x - vx[i].pos.x - 21) < 0.01f &&
                     std::fabs(vx[i + 2].pos.y - vx[i].pos.y - 21) < 0.01f;
        }
        return n;
    };
    at(200, 100);
    // The first frame sends the lookup and the second runs while it is still held back, so both
    // must draw the badge.
    frame();
    frame();
    const auto before = name_spots();
    EXPECT_EQ(before.size(), 8u);
    EXPECT_EQ(drawn("TXT"), 8u);  // the badge, as for a type without a picture
    EXPECT_EQ(icon_quads(), 0u);
    // A lookup on its way isn't stored as "none"; that would keep the badge for good.
    EXPECT_FALSE(app->icons.cache.contains("txt"));
    held->open();

    // All eight rows must have the icon in the same frame before the rest is checked.
    ASSERT_TRUE(frames_until(
        app->icons.loader, [&] { frame(); }, [&] { return icon_quads() == 8; }));
    EXPECT_EQ(drawn("TXT"), 0u);
    // Badge and icon take the same room, so no name may shift when the picture comes in.
    EXPECT_EQ(name_spots(), before);
    // Eight rows drawn over several frames must lead to a single lookup for their type, also while
    // it was pending.
    const auto asked = held->asked_for();
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                            [](const std::string& p) { return p.ends_with(".txt"); }),
              1);
}

TEST_F(ListViewTest, GridCellsAndDragSource) {
    files(12);
    app->model.config().view_mode = dad::ViewMode::grid;
    at(10, 10);
    frame();
    // 472 wide: five columns; 12 cells in three rows, all in view.
    EXPECT_EQ(drawn("f0"), 12u);
    const auto& rows = app->model.visible;
    // Drag the second cell 10 points.
    const float cx = 4 + 5 + 92.4f * 1.5f - 2, cy = 135 + 30;
    at(cx, cy);
    frame();
    h.mouse_down();
    frame();
    // Moving with the button held is what turns the press into a drag. The frame before it makes
    // the press start on the cell.
    at(cx + 10, cy + 3);
    frame();
    ASSERT_TRUE(view->drag_source);
    EXPECT_EQ(view->drag_source->first, rows[1].entry->path);
    h.mouse_up();
    frame();
}

TEST_F(ListViewTest, SliderWritesTheAlphaAndAsksForASave) {
    // Without blur behind the panel the slider would be greyed and ignore the press.
    app->window.desktop_blurs = true;
    app->model.config().acrylic = true;
    app->model.config().acrylic_alpha = 170;
    OpenMenu m;
    m.entries = more_menu_items(app->model.config(), app->window.desktop_blurs);
    m.title = "更多操作";
    m.x = 100;
    m.y = 41;
    m.width = 250;
    app->panel.menu = m;
    frame();
    ASSERT_TRUE(view->menu_rect);
    const dgui::Rect M = *view->menu_rect;
    // The slider is the tenth line: two separators... above it one, eight text lines.
    const float cy = M.y0 + 30 + 2 + 8 * 25 + 7 + 12;
    // The track starts 70 from the menu's left edge and ends 18 from its right.
    const float tx0 = M.x0 + 70, tx1 = M.x1 - 18;
    // 20 left of the track still counts as a press on the slider and gives the lowest value.
    at(tx0 - 20, cy);
    port.input.primary = true;
    frame();
    EXPECT_EQ(app->model.config().acrylic_alpha, 120);
    EXPECT_EQ(app->timers.save_requested_at, port.now_ms);
    at(tx1 + 5, cy);
    // The clock moves on so that a second save request can be told from the first by its time.
    port.now_ms += 50;
    frame();
    EXPECT_EQ(app->model.config().acrylic_alpha, 255);
    EXPECT_EQ(app->timers.save_requested_at, port.now_ms);
    // The open menu's own entry has to follow the drag, since the thumb is drawn from it and not
    // from the configuration.
    EXPECT_FLOAT_EQ(*app->panel.menu->entries[9].slider, 1.0f);
    // The same value again schedules nothing.
    const auto saved = app->timers.save_requested_at;
    port.now_ms += 50;
    frame();
    EXPECT_EQ(app->timers.save_requested_at, saved);
    port.input.primary = false;
    frame();
    // Letting go of the slider leaves the menu open, unlike a click on a line with an action.
    EXPECT_TRUE(app->panel.menu);
    // A press in a slow frame sets the value where it was made, not where the pointer went.
    at(tx1 + 5, cy + 60);
    port.input.primary = true;
    // The fixture uses this place for the next press only and clears it afterwards. The pointer
    // itself is already 60 below the line.
    window_press = dgui::Vec2{tx0 - 20, cy};
    frame();
    EXPECT_EQ(app->model.config().acrylic_alpha, 120);
    port.input.primary = false;
    frame();
}

TEST_F(ListViewTest, MenuScrollsWithinItsLines) {
    // A lower panel limits the menu to 300 - 24 = 276, too little for 30 lines, so it has to
    // scroll.
    panel = {0, 0, 480, 300};
    OpenMenu m;
    for (int i = 0; i < 30; ++i) {
        MenuEntry e;
        e.label = fmt::format("line {}", i);
        e.action = act::Refresh{};
        m.entries.push_back(e);
    }
    m.width = 200;
    m.x = m.y = 10;
    app->panel.menu = m;
    at(100, 100);
    frame();
    ASSERT_TRUE(view->menu_rect);
    EXPECT_EQ(view->menu_rect->height(), 276);
    // Scrolling up from the top must not go below 0.
    h.wheel({0, 10000});
    frame();
    EXPECT_EQ(app->panel.menu->scroll, 0);
    h.wheel({0, -10000});
    frame();
    // Lines end at top + 2 + 30 × 25; the band ends at Y + H - 4.
    const float end = 10 + 4 + 2 + 30 * 25;
    // The lines end at 766 and the band at 282, so the scroll stops at 484 with the last line
    // fully in view.
    EXPECT_FLOAT_EQ(app->panel.menu->scroll, end - (10 + 276 - 4));
    // One more frame draws the lines at the new scroll, before the last one is looked up in the
    // texts.
    frame();
    EXPECT_NE(h.find_text("line 29"), nullptr);
}

TEST_F(ListViewTest, IconButtonsHoverAndTheirIdentityRule) {
    std::vector<IconButtonResponse> r(2);
    float cursor_after = 0;
    // Builds the frame's body for either way of placing a button: without an id it is part of the
    // flow, with one it is fixed. `fixed` is captured by value, as the returned lambda outlives
    // this call's parameter.
    auto body = [&](bool fixed) {
        return [&, fixed](const dgui::FrameInput&) {
            ImGui::SetCursorScreenPos({0, 0});
            r[0] = icon_button(fixed ? "##a" : nullptr, {10, 10, 36, 38}, IconGlyph::Close, pal);
            r[1] = icon_button(fixed ? "##b" : nullptr, {40, 10, 66, 38}, IconGlyph::More, pal);
            cursor_after = ImGui::GetCursorScreenPos().y;
        };
    };
    for (bool fixed : {false, true}) {
        h.move_mouse({20, 20});
        // Drawn twice so that the hover state is read in a frame where the toolkit already knows
        // the buttons from the one before.
        h.frame(body(fixed));
        h.frame(body(fixed));
        EXPECT_TRUE(r[0].hovered && !r[0].clicked) << fixed;
        EXPECT_FALSE(r[1].hovered);
        EXPECT_TRUE(painted(h.draw_data(), im_col(pal.hover)));
        // In the flow the cursor moves below the buttons; fixed ones leave it.
        if (fixed)
            EXPECT_EQ(cursor_after, 0);
        else
            EXPECT_GT(cursor_after, 38);
        // x 50 lies in the second button only, so a click that reached the first would show that
        // the two share an identity.
        h.click({50, 20}, body(fixed));
        EXPECT_TRUE(r[1].clicked && !r[0].clicked) << fixed;
    }
}

// --- Popups over the header, search row and tab strip -----------------------------------

// Whether a tooltip window drew anything this frame.
bool tooltip_drawn(ImDrawData* dd) {
    // Dear ImGui names its tooltip windows with this beginning. A hidden tooltip can have a draw
    // list without vertices, so the name alone isn't enough, and a list may have no owner name.
    for (int i = 0; i < dd->CmdListsCount; ++i) {
        const ImDrawList* l = dd->CmdLists[i];
        if (l->_OwnerName && std::string_view(l->_OwnerName).starts_with("##Tooltip") &&
            l->VtxBuffer.Size > 0)
            return true;
    }
    return false;
}

// At the default 480 x 520 the menus reach over the search field (55..85) and the tab
// strip (90..132), which the panel draws before them: those lines answer all the same.
TEST_F(ListViewTest, MenuLinesOverTheSearchFieldAndTabsAnswerClicks) {
    files(1);
    const float R = 480;
    // Each opener is clicked where a user would click it, with the button it needs. The lines are
    // the first ones of each menu, because those lie over the search field and the tabs.
    struct Case {
        const char* opener;
        Vec2 at;  // where the menu is opened
        dgui::MouseButton button;
        std::vector<std::string> lines;
    } cases[] = {
        {"item", {200, 152}, dgui::MouseButton::secondary, {"打开", "在资源管理器中显示", "属性"}},
        {"more", {R - 51, 25}, dgui::MouseButton::primary, {"刷新", "打开收纳库"}},
        {"display",
         {R - 81, 25},
         dgui::MouseButton::primary,
         {"显示时间", "显示大小", "显示文件夹"}},
        {"sort", {R - 128 - 13, 25}, dgui::MouseButton::primary, {"名称", "修改时间"}},
    };
    for (bool search_focused : {false, true}) {
        for (const Case& c : cases) {
            for (const std::string& line : c.lines) {
                SCOPED_TRACE(fmt::format("{} {} focused {}", c.opener, line, search_focused));
                app->panel.menu.reset();
                app->model.selection.clear();
                app->panel.pending_actions.clear();
                // A focused text field may hold on to the mouse, so all cases run a second time
                // with the search field active. Two frames let the focus request take effect.
                if (search_focused) {
                    app->panel.focus_search = true;
                    frame();
                    frame();
                    ASSERT_TRUE(view->search_focused);
                }
                click(c.at.x, c.at.y, c.button);
                ASSERT_TRUE(app->panel.menu);
                // The frame after the opening click gives the menu's settled rectangle.
                frame();
                ASSERT_TRUE(view->menu_rect);
                const auto& es = app->panel.menu->entries;
                const auto tops =
                    menu_line_tops(es, *view->menu_rect, app->panel.menu->title.has_value(), 0);
                size_t i = 0;
                while (i < es.size() && es[i].label != line)
                    ++i;
                ASSERT_LT(i, es.size());
                // A point of the line above the tab strip's bottom.
                const float cy = std::min(tops[i] + 12, 130.0f);
                ASSERT_GT(cy, tops[i] + 2) << "the line lies below the tab strip";
                // Copied before the click, which closes the menu and destroys the entries that
                // `es` refers to.
                const BoxAction want = *es[i].action;
                click(view->menu_rect->x0 + 40, cy);
                EXPECT_FALSE(app->panel.menu);
                ASSERT_EQ(app->panel.pending_actions.size(), 1u);
                EXPECT_EQ(app->panel.pending_actions[0].index(), want.index());
            }
        }
    }
}

// The sort control's tooltip shows on hover, never while a menu or a dialog is up (the
// frame the menu opens in included), and again once it is gone.
TEST_F(ListViewTest, NoTooltipWhileAMenuOrADialogIsOpen) {
    const Vec2 sort{480 - 128 - 13, 25};
    const Vec2 library{480 - 40, 520 - 16};
    // The toolkit hides a tooltip in its first frame, while it measures it.
    auto hover = [&](Vec2 p) {
        // Three frames with the pointer still: a tooltip shows only after the hover has been seen
        // and the tooltip measured.
        at(p.x, p.y);
        for (int i = 0; i < 3; ++i)
            frame();
    };
    hover(sort);
    EXPECT_TRUE(tooltip_drawn(h.draw_data()));
    // Pressed by hand and not through click(), so that the frame in which the menu opens can be
    // looked at by itself.
    h.mouse_down();
    frame();
    h.mouse_up();
    frame();
    ASSERT_TRUE(app->panel.menu);
    EXPECT_FALSE(tooltip_drawn(h.draw_data()));
    // As many frames as a tooltip needs to appear, so one that was merely late would be caught.
    for (int i = 0; i < 3; ++i) {
        frame();
        EXPECT_FALSE(tooltip_drawn(h.draw_data()));
    }
    app->panel.menu.reset();
    hover(sort);
    EXPECT_TRUE(tooltip_drawn(h.draw_data()));

    // The library button lies outside the about card but under its dim.
    hover(library);
    EXPECT_TRUE(tooltip_drawn(h.draw_data()));
    app->panel.dialog = dlg::About{};
    // The pointer stays over the button, so only the open dialog can be what holds the tooltip
    // back. Closing it must bring the tooltip back.
    hover(library);
    EXPECT_FALSE(tooltip_drawn(h.draw_data()));
    app->panel.dialog.reset();
    hover(library);
    EXPECT_TRUE(tooltip_drawn(h.draw_data()));
}

}  // namespace
}  // namespace doz::box::test
