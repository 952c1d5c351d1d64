/*
 * Checks the pure helpers behind the result list and the window (row order, column widths, cell
 * texts, placement, scope options) by comparing return values, then drives a whole SearchApp frame
 * by frame. The frame tests create a TempData and a FakePort before the app, then run one
 * begin_frame with no keys before the steps under test. Input goes in as FrameKeys, as edits of
 * the app's fields or as messages on the index handle's channel. Results are read back from the
 * app's state, the port's recorded calls and the saved configuration. Tests that depend on timing
 * replace the app's clock with one they move themselves.
 */
#include <gtest/gtest.h>
#include <cmath>

#include "../support/fake_port.hpp"
#include "app/search_app.hpp"
#include "app/view_model.hpp"
#include "settings/search_config.hpp"

using namespace doz::search;
using namespace doz::search::testing;

// Sorts one list by several columns in turn, passing the selection as an index that sort_rows
// rewrites, so that it names the same row after the move. Here index 2 becomes 1, because
// descending names run c, b, a, a.
TEST(RowOrder, ColumnSortsBreakTiesAscendingAndKeepTheSelection) {
    std::vector<SearchHit> rows = {hit("/y/a.txt", 0, 5), hit("/x/a.txt", 0, std::nullopt),
                                   hit("/x/b.txt", 0, 9), hit("/x/c.txt", 0, 1)};
    std::optional<size_t> sel = 2;  // /x/b.txt
    sort_rows(rows, sel, SortColumn::Name, true);
    EXPECT_EQ(rows[0].path, "/x/c.txt");
    EXPECT_EQ(rows[2].path, "/x/a.txt");  // the folder tie-break stays ascending
    EXPECT_EQ(rows[3].path, "/y/a.txt");
    EXPECT_EQ(rows[*sel].path, "/x/b.txt");
    // Reversing the size order must not reverse the place of a missing size: ascending gives 1, 5,
    // 9, none and descending gives 9, 5, 1, none. The check after the loop relies on descending
    // being the last pass.
    for (bool desc : {false, true}) {
        sort_rows(rows, sel, SortColumn::Size, desc);
        EXPECT_EQ(rows.back().path, "/x/a.txt") << "rows without a size stay last, desc=" << desc;
    }
    EXPECT_EQ(rows[0].path, "/x/b.txt");
    std::optional<size_t> none;
    sort_rows(rows, none, SortColumn::Path, false);
    EXPECT_FALSE(none);
    EXPECT_EQ(rows[0].path, "/x/a.txt");  // same folder: by name

    std::vector<SearchHit> lines = {hit("/f.txt", 0, {}, 7), hit("/f.txt", 0, {}, 2)};
    std::optional<size_t> ls = 0;
    sort_rows(lines, ls, SortColumn::Size, true);
    EXPECT_EQ(*lines[0].line, 2u);
    EXPECT_EQ(ls, 1u);  // the same line is selected again

    std::vector<SearchHit> scored = {hit("/a", 100), hit("/b", 130), hit("/c", 123),
                                     hit("/d", 130)};
    sort_rows_by_score(scored);
    EXPECT_EQ(scored[0].path, "/b");
    EXPECT_EQ(scored[1].path, "/d");
    EXPECT_EQ(scored[3].path, "/a");
}

// The four widths add up to the given width less 12. At 500 that leaves 488: path gives way first,
// down to its minimum of 120, then name drops to 168 while time keeps 110. At 1000 a stored name
// of 100 is raised to 150 and time takes the remaining 428. At 200 even the minimums (150 + 120 +
// 72 + 110 = 452) do not fit, so all four are scaled by 220/452.
TEST(Columns, FittingAndDragsFollowTheMinimums) {
    struct Case {
        float width;
        ColumnWidths stored;
        float name, path, size, time;
    } cases[] = {
        {500, {280, 320, 90}, 168, 120, 90, 110},
        {1000, {100, 320, 90}, 150, 320, 90, 428},
        {200,
         {150, 120, 72},
         150 * 220.f / 452,
         120 * 220.f / 452,
         72 * 220.f / 452,
         220 - 342 * 220.f / 452},
    };
    for (const auto& c : cases) {
        FittedColumns f = fit_columns(10, c.width, c.stored);
        EXPECT_NEAR(f.name, c.name, 0.01) << c.width;
        EXPECT_NEAR(f.path, c.path, 0.01) << c.width;
        EXPECT_NEAR(f.size, c.size, 0.01) << c.width;
        EXPECT_NEAR(f.time, c.time, 0.5) << c.width;
        EXPECT_FLOAT_EQ(f.b1, 10 + f.name);
    }
    // With path, size and the time minimum kept, name can have at most 988 - 320 - 90 - 110 = 468,
    // so the drag by 500 stops there. The drag to the left stops at the name minimum of 150.
    ColumnWidths s{280, 320, 90};
    drag_column(s, 0, 500, 988);  // stops where the time column keeps 110
    EXPECT_FLOAT_EQ(s.name, 988 - 320 - 90 - 110);
    drag_column(s, 0, -1000, 988);
    EXPECT_FLOAT_EQ(s.name, 150);
}

// Sizes divide by 1024 and show three significant digits above the byte range: 1536000 / 1024 /
// 1024 is 1.4648, shown as 1.46 MB. A missing size gets a dash, which keeps it apart from a size
// of zero.
TEST(CellTexts, SizesIconKeysAndContentLines) {
    struct {
        std::optional<uint64_t> bytes;
        const char* text;
    } sizes[] = {{std::nullopt, "—"}, {1023, "1023 B"},     {1024, "1.00 KB"},
                 {15360, "15.0 KB"},  {1536000, "1.46 MB"}, {150ull << 20, "150 MB"}};
    for (const auto& s : sizes)
        EXPECT_EQ(size_text(s.bytes), s.text);
    // A leading dot alone does not make an extension, and letter case is folded so that PDF and
    // pdf share a key. An .exe is keyed by its full path, so two programs never share one.
    EXPECT_EQ(icon_key("/w/.gitignore"), "<none>");
    EXPECT_EQ(icon_key("/w/report.PDF"), "pdf");
    EXPECT_EQ(icon_key("/w/setup.exe"), "p:/w/setup.exe");
    SearchHit h = hit("/w/a.txt", 0, {}, 12);
    h.preview = "abcdef";
    // The span is half open, so {2, 4} marks "cd". A span that ends past the preview cannot be
    // marked, and the text is then shown without brackets instead of being cut wrongly.
    h.match_span = {{2, 4}};
    EXPECT_EQ(content_line_text(h), "第 12 行 · ab〖cd〗ef");
    h.match_span = {{4, 9}};  // beyond the preview
    h.line.reset();
    EXPECT_EQ(content_line_text(h), "命中 · abcdef");
    EXPECT_EQ(parent_dir_of("a.txt"), "");
    EXPECT_EQ(file_name_of("/srv/x/"), "x");
}

// Changes one input at a time, so later checks build on earlier values. A window too wide for the
// screen starts at x 0 rather than at a negative place, and a width of 200 is raised to 320.
TEST(Placement, ShowOnRulesAndClamps) {
    FakePort port;
    PlacementInput in;
    in.show_on = "mouse";
    EXPECT_EQ(place_window(in, port), (dgui::IRect{520, 130, 880, 620}));
    in.show_on = "center";
    EXPECT_EQ(place_window(in, port), (dgui::IRect{520, 210, 880, 620}));
    in.window_w = 4000;
    EXPECT_EQ(place_window(in, port).x, 0);
    in.window_w = 200;
    EXPECT_EQ(place_window(in, port).w, 320);
    in.show_on = "last";
    in.window_w = 880;
    // A remembered place may lie partly off the screen: 1800 + 880 would end at 2680, so x is
    // pulled back to 1920 - 880 = 1040, while y, which fits, stays at 50.
    in.window_x = 1800;
    in.window_y = 50;
    EXPECT_EQ(place_window(in, port), (dgui::IRect{1040, 50, 880, 620}));
    // NaN, zero and negative sizes fall back to the default 880 by 620, whereas a finite size that
    // is too large is cut to the screen.
    dgui::Size s = clamp_initial_size(std::nanf(""), -5, 1920, 1080);
    EXPECT_EQ(s.w, 880);
    EXPECT_EQ(s.h, 620);
    s = clamp_initial_size(0, 1e9f, 1920, 1080);
    EXPECT_EQ(s.w, 880);
    EXPECT_EQ(s.h, 1080);
}

// The mounts come before the custom folders in the list, and a trailing slash does not leave the
// label of "/srv/data/" empty. The root "/" counts as a drive even when it arrives as a custom
// folder.
TEST(Scopes, OptionsLabelsAndKeys) {
    auto opts = scope_options({{"/media/u", "U盘 (/media/u)", true}}, {"/srv/data/", "/"});
    ASSERT_EQ(opts.size(), 5u);
    EXPECT_EQ(opts[0].label, "桌面");
    EXPECT_EQ(opts[2].label, "U盘 (/media/u) · 可移动");
    EXPECT_EQ(opts[3].label, "data");
    EXPECT_EQ(scope_icon_kind(opts[4].scope), ScopeIconKind::Drive);
    EXPECT_EQ(scope_icon_kind(opts[3].scope), ScopeIconKind::Folder);
    // Every mount point is a drive, in the list and on the chip.
    EXPECT_EQ(opts[2].icon, ScopeIconKind::Drive);
    EXPECT_EQ(opts[3].icon, ScopeIconKind::Folder);
    // The mount is recognised although the scope's path ends in a slash and the mount's does not.
    EXPECT_EQ(scope_icon_kind(FolderScope{"/media/u/"}, {{"/media/u", "U", true}}),
              ScopeIconKind::Drive);
    SearchConfig a, b;
    b.scope.roots = {"desktop"};
    EXPECT_EQ(scope_key(a), scope_key(b));
    b.scope.follow_links = true;
    EXPECT_NE(scope_key(a), scope_key(b));
}

namespace {

// A clock that stands still until advance() is called. Tests hand it to the app through a lambda
// that captures it by reference, so each advance is seen by the next frame.
struct Clocked {
    SearchApp::Instant t = SearchApp::Clock::now();
    void advance(int ms) { t += std::chrono::milliseconds(ms); }
};

}  // namespace

// Each press of Escape undoes one level only: the open panel first, then the running search, and
// the window last. The panel and the search are both active at the start, to show that the first
// press leaves the search running.
TEST(FrameLogic, EscapeStepsThroughPanelSearchAndExit) {
    TempData data;
    FakePort port;
    auto app = make_app(port);
    Clocked c;
    app->now = [&] { return c.t; };
    app->begin_frame({}, false, false);
    EXPECT_EQ(port.calls.front(), "show");
    app->scope_panel.open = true;
    app->run.searching = true;
    FrameKeys esc;
    esc.escape = true;
    app->begin_frame(esc, false, false);
    EXPECT_FALSE(app->scope_panel.open);
    EXPECT_TRUE(app->run.searching);
    uint64_t g = app->run.query_generation->load();
    app->begin_frame(esc, false, false);
    EXPECT_FALSE(app->run.searching);
    // Stopping a search also moves the query generation on, so that hits it already sent no longer
    // match and are dropped.
    EXPECT_EQ(app->run.query_generation->load(), g + 1);
    app->begin_frame(esc, false, false);  // "release": exit
    EXPECT_TRUE(app->window.exiting);
    EXPECT_EQ(port.calls.back(), "close");
    EXPECT_FALSE(app->begin_frame({}, true, false)) << "the close request goes ahead";
}

TEST(FrameLogic, ResidentCloseParksAndTheShowSignalToggles) {
    TempData data;
    SearchConfig cfg;
    cfg.activation.residency = "resident";
    // Saved before the app is made, so that the app starts with the resident setting.
    ASSERT_TRUE(save_search_config(cfg));
    FakePort port;
    auto app = make_app(port);
    app->begin_frame({}, false, false);
    // The second argument reports a close request, and a true result means the app refused it. A
    // resident app cancels the close before it parks the window, so the process lives on to answer
    // a later show signal.
    EXPECT_TRUE(app->begin_frame({}, true, false));
    EXPECT_TRUE(app->window.hidden);
    EXPECT_EQ(port.calls[1], "cancel_close");
    EXPECT_EQ(port.calls[2], "park");
    // First signal: show, second while in front: hide by toggle.
    for (int i = 0; i < 2; ++i) {
        app->window.show_stamp_ms = 1;  // any value differing from the file's time
        app->begin_frame({}, false, false);
        EXPECT_EQ(app->window.hidden, i == 1);
    }
    EXPECT_TRUE(app->window.hidden_by_toggle);
    EXPECT_EQ(load_search_config().ui.window_x, 520) << "hiding saved the on-screen position";
}

TEST(FrameLogic, NavigationKeysAndTheDebounce) {
    TempData data;
    FakePort port;
    auto app = make_app(port);
    Clocked c;
    app->now = [&] { return c.t; };
    app->begin_frame({}, false, false);
    // These rows are put in by hand and survive because the clock stands still, so no search
    // becomes due and empties them.
    for (int i = 0; i < 100; ++i)
        app->rows.results.push_back(hit("/r/" + std::to_string(i)));
    struct {
        size_t from;
        FrameKeys::Nav nav;
        size_t to;
    } moves[] = {{95, FrameKeys::Nav::PageDown, 99},
                 {3, FrameKeys::Nav::PageUp, 0},
                 {0, FrameKeys::Nav::Up, 0},
                 {5, FrameKeys::Nav::Down, 6}};
    // Moves stop at the ends of the 100 rows and do not wrap: a page down from 95 ends at 99, and
    // Up at 0 stays there.
    for (const auto& m : moves) {
        app->rows.selected = m.from;
        FrameKeys k;
        k.nav = m.nav;
        app->begin_frame(k, false, false);
        EXPECT_EQ(app->rows.selected, m.to);
    }
    FrameKeys enter;
    enter.enter = true;
    // With nothing selected, Enter falls back to the first row.
    app->rows.selected.reset();
    app->begin_frame(enter, false, false);
    EXPECT_EQ(port.calls.back(), "open /r/0");
    FrameKeys ctrl_c;
    ctrl_c.ctrl_c = true;
    app->rows.selected = 4;
    app->begin_frame(ctrl_c, false, false);
    EXPECT_EQ(port.clipboard, "/r/4");
    EXPECT_EQ(app->run.status, "已复制路径");

    // Five letters 20 ms apart start one search, 80 ms after the last.
    uint64_t g0 = app->run.query_generation->load();
    for (char ch : std::string("abcde")) {
        app->input.query += ch;
        app->begin_frame({}, false, false);
        c.advance(20);
    }
    // The clock is now 100 ms past the first letter but only 20 ms past the last, which was seen
    // at 80 ms. No search may have started, which shows that each letter restarts the wait; 60 ms
    // more completes it.
    app->begin_frame({}, false, false);
    EXPECT_EQ(app->run.query_generation->load(), g0);
    c.advance(60);
    app->begin_frame({}, false, false);
    EXPECT_EQ(app->run.query_generation->load(), g0 + 1);
    EXPECT_TRUE(app->run.searching);
}

TEST(FrameLogic, MessagesOfOtherQueriesAreDroppedAndFourAreTakenPerFrame) {
    TempData data;
    FakePort port;
    auto app = make_app(port);
    // The clock stands still: frames a loaded machine spreads over 80 ms would start the
    // first frame's search, which empties the rows and the status.
    Clocked c;
    app->now = [&] { return c.t; };
    app->begin_frame({}, false, false);
    uint64_t q = app->run.query_generation->load();
    // A message with another generation still uses up one of the frame's four places. The first
    // frame therefore takes this one and three of the five current ones, which gives three rows.
    app->index.handle.tx(Hits{q - 1, {hit("/old")}});
    for (int i = 0; i < 5; ++i)
        app->index.handle.tx(Hits{q, {hit("/n" + std::to_string(i))}});
    app->begin_frame({}, false, false);
    ASSERT_EQ(app->rows.results.size(), 3u);
    EXPECT_EQ(app->rows.results[0].path, "/n0");
    // Two messages are still queued. With the limit equal to the rows already held, neither adds a
    // row, and the result is flagged as partial instead.
    app->settings.config.content.max_results = 3;
    app->begin_frame({}, false, false);
    EXPECT_EQ(app->rows.results.size(), 3u);
    EXPECT_TRUE(app->run.partial);
}

TEST(FrameLogic, TheWatchLimitOfTheCurrentIndexIsShown) {
    TempData data;
    FakePort port;
    auto app = make_app(port);
    // The clock stands still: frames a loaded machine spreads over 80 ms would start the
    // first frame's search, which empties the rows and the status.
    Clocked c;
    app->now = [&] { return c.t; };
    app->begin_frame({}, false, false);
    // This message is matched against the index generation, not the query generation that hits
    // carry. A notice for g + 1 leaves the status unset, and the same notice for g sets it.
    uint64_t g = app->index.handle.generation->load();
    app->index.handle.tx(WatchLimited{g + 1});
    app->begin_frame({}, false, false);
    EXPECT_FALSE(app->run.status);
    app->index.handle.tx(WatchLimited{g});
    app->begin_frame({}, false, false);
    EXPECT_EQ(app->run.status, "部分文件夹无法实时监视（系统监视数已用尽）");
}

TEST(FrameLogic, PickedFolderIsAppendedUnderTheLockAndNotTwice) {
    TempData data;
    FakePort port;
    auto app = make_app(port);
    app->begin_frame({}, false, false);
    // The port returns this path as the user's choice. The roots are then read back with
    // load_search_config, so the test proves that the pick was saved and not just held in the app.
    port.picked = (data.dir / "Work").string();
    app->apply_actions({{ActionTag::PickFolder}});
    app->apply_actions({{ActionTag::PickFolder}});
    EXPECT_EQ(load_search_config().scope.custom_roots,
              (std::vector<std::string>{(data.dir / "Work").string()}));
    // Another letter case names another folder here.
    port.picked = (data.dir / "WORK").string();
    app->apply_actions({{ActionTag::PickFolder}});
    EXPECT_EQ(
        load_search_config().scope.custom_roots,
        (std::vector<std::string>{(data.dir / "Work").string(), (data.dir / "WORK").string()}));
    // The folder picked last also becomes the current search scope.
    EXPECT_EQ(std::get<FolderScope>(app->input.scope).path, (data.dir / "WORK").string());
}
