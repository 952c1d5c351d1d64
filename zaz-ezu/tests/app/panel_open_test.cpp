#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/panel_open.hpp"
#include "support/box_app_fixture.hpp"

namespace fs = std::filesystem;

namespace doz::box {
namespace {

using dtest::write_text;
using test::BoxAppTest;

class PanelRulesTest : public BoxAppTest {
  protected:
    PanelRulesTest() {
        make();
        frame();
    }

    void away() {
        tile_shared().tile_hover_flag = false;
        port.point_at(100, 100);
    }
    void inside() {
        tile_shared().tile_hover_flag = false;
        port.point_at(1600, 700);
    }
    // A left click at the pointer: down for one frame, up in the next.
    void click() {
        port.input.primary = true;
        frame();
        port.input.primary = false;
        frame();
    }
};

TEST_F(PanelRulesTest, HoverOpensAfter110Ms) {
    hover_tile(true);
    frame(0);
    frame(100);
    EXPECT_FALSE(app->window.open);
    frame(10);
    EXPECT_TRUE(app->window.open);
    EXPECT_FALSE(app->window.pinned);
    EXPECT_TRUE(traced("open_panel pinned=false already=false"));
}

TEST_F(PanelRulesTest, ClickModeNeverOpensOnHoverButTheTileClickPins) {
    app->model.config().open_mode = dad::OpenMode::click;
    hover_tile(true);
    for (int i = 0; i < 20; ++i)
        frame(50);
    EXPECT_FALSE(app->window.open);
    tile_shared().tile_clicked = true;
    frame();
    EXPECT_TRUE(app->window.open);
    EXPECT_TRUE(app->window.pinned);
    EXPECT_TRUE(traced("tile click"));
    tile_shared().tile_clicked = true;
    frame();
    EXPECT_FALSE(app->window.open);
}

// Another program's drag resting on the tile opens the panel after the hover time, in
// click mode too, and keeps it open while it rests there; the desktop is asked about the
// drag only with the button down over the tile.
TEST_F(PanelRulesTest, AForeignDragRestingOnTheTileOpensThePanel) {
    app->model.config().open_mode = dad::OpenMode::click;
    port.drag_elsewhere = true;
    port.point_at(kTileL + 10, kTileT + 10);
    frame(0);
    frame(200);
    EXPECT_FALSE(app->window.open) << "no button, no drag";
    EXPECT_EQ(port.drag_asks, 0);
    port.input.primary = true;
    port.drag_elsewhere = false;
    frame(200);
    EXPECT_FALSE(app->window.open) << "a plain press held over the tile";
    port.drag_elsewhere = true;
    frame(0);
    frame(100);
    EXPECT_FALSE(app->window.open);
    frame(10);
    EXPECT_TRUE(app->window.open);
    EXPECT_FALSE(app->window.pinned);
    for (int i = 0; i < 10; ++i)
        frame(100);
    EXPECT_TRUE(app->window.open) << "the leave timer ran while the drag rested on the tile";
}

TEST_F(PanelRulesTest, AClickThatClosesOnTheTileHoldsHoverOpenUntilThePointerLeaves) {
    hover_tile(true);
    frame(0);
    frame(120);
    ASSERT_TRUE(app->window.open);
    tile_shared().tile_clicked = true;
    frame();
    ASSERT_FALSE(app->window.open);
    for (int i = 0; i < 10; ++i)
        frame(50);
    EXPECT_FALSE(app->window.open) << "still on the tile";

    away();
    frame(10);
    hover_tile(true);
    frame(0);
    frame(120);
    EXPECT_TRUE(app->window.open) << "back on the tile after leaving it";
    EXPECT_FALSE(app->window.pinned);
}

TEST_F(PanelRulesTest, TheDesktopIsAskedForBlurEachTimeThePanelOpens) {
    for (bool blurs : {false, true, false}) {
        port.blurs_behind = blurs;
        app->open_panel(true);
        EXPECT_EQ(app->window.desktop_blurs, blurs);
        app->close_panel();
    }
}

// An unpinned panel closes 320 ms after the pointer left panel and tile, unless a menu,
// a dialog or a header drag holds it; a pinned one stays.
TEST_F(PanelRulesTest, LeaveTimer) {
    struct Case {
        const char* what;
        bool pinned, menu, dialog;
        bool closes;
    } cases[] = {
        {"unpinned", false, false, false, true},
        {"menu open", false, true, false, false},
        {"dialog open", false, false, true, false},
        {"pinned", true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->close_panel();
        app->open_panel(c.pinned);
        if (c.menu)
            app->panel.menu = OpenMenu{};
        if (c.dialog)
            app->panel.dialog = dlg::About{};
        inside();
        frame();
        away();
        frame(0);
        frame(300);
        EXPECT_TRUE(app->window.open);
        frame(20);
        EXPECT_EQ(app->window.open, !c.closes);
    }
}

// A click outside closes the panel only with close_on_outside, never while a dialog is
// open, not when the press began inside the panel, and not when the press carried files
// from elsewhere over the window (their drop keeps the panel as it was).
TEST_F(PanelRulesTest, ClickOutside) {
    struct Case {
        const char* what;
        bool close_on_outside, dialog, press_inside;
        bool files_over;
        bool closes;
    } cases[] = {
        {"option on", true, false, false, false, true},
        {"option off", false, false, false, false, false},
        {"dialog open", true, true, false, false, false},
        {"pressed inside, released outside", true, false, true, false, false},
        {"files dragged from outside over the window", true, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->model.config().close_on_outside = c.close_on_outside;
        app->close_panel();
        app->open_panel(true);
        if (c.dialog)
            app->panel.dialog = dlg::About{};
        c.press_inside ? inside() : away();
        port.input.primary = true;
        frame();
        if (c.files_over) {
            inside();
            BoxFrameInput over;
            over.files_hovered = true;
            frame(16, over);
            frame(16, over);
        }
        away();
        port.input.primary = false;
        frame();
        EXPECT_EQ(app->window.open, !c.closes);
        EXPECT_EQ(app->window.pinned, !c.closes);
    }
}

TEST_F(PanelRulesTest, OutsidePressClosesTheMenuOnly) {
    app->model.config().close_on_outside = false;
    app->open_panel(true);
    app->panel.menu = OpenMenu{};
    inside();
    click();
    EXPECT_FALSE(app->panel.menu);
    EXPECT_TRUE(app->window.open);
}

// Esc closes what is on top, once per press: the polled edge and the window's key event
// of the same press act once.
TEST_F(PanelRulesTest, EscapeActsOncePerPress) {
    const BoxFrameInput esc_event{{BoxKey{BoxKey::Code::escape, false}}, false, {}};
    app->open_panel(true);
    inside();
    app->panel.dialog = dlg::About{};
    app->panel.menu = OpenMenu{};
    port.input.escape = true;
    frame(16, esc_event);
    EXPECT_FALSE(app->panel.dialog);
    EXPECT_TRUE(app->panel.menu) << "the key event of the same press is skipped";
    port.input.escape = false;
    frame();
    // The window without the focus: only the polled edge.
    port.input.escape = true;
    frame();
    EXPECT_FALSE(app->panel.menu);
    EXPECT_TRUE(app->window.open);
    port.input.escape = false;
    frame();
    // A press only the window saw (shorter than a poll): its key event acts.
    app->model.search = "abc";
    frame(16, esc_event);
    EXPECT_TRUE(app->model.search.empty());
    EXPECT_TRUE(app->window.open);
    port.input.escape = true;
    frame();
    EXPECT_FALSE(app->window.open);
}

// A search's text goes before the panel, whichever way the press is seen first: polled
// with its key event, polled alone (the window without the focus), the event alone.
TEST_F(PanelRulesTest, EscapeEmptiesTheSearchBeforeClosing) {
    const BoxFrameInput esc_event{{BoxKey{BoxKey::Code::escape, false}}, false, {}};
    const BoxFrameInput none{};
    struct Case {
        const char* what;
        bool polled;
        bool event;
    } cases[] = {{"polled and event", true, true}, {"polled", true, false}, {"event", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->open_panel(true);
        inside();
        app->model.search = "abc";
        auto press = [&] {
            port.input.escape = c.polled;
            frame(16, c.event ? esc_event : none);
            port.input.escape = false;
            frame();
        };
        press();
        EXPECT_TRUE(app->model.search.empty());
        EXPECT_TRUE(app->window.open);
        press();
        EXPECT_FALSE(app->window.open);
    }
}

TEST_F(PanelRulesTest, SelectionKeys) {
    for (auto n : {"a.txt", "b.txt", "c.txt"})
        write_text(lib / n, "x");
    app->open_panel(true);
    settle_listing();
    inside();
    frame();
    ASSERT_EQ(app->model.visible.size(), 3u);
    auto key = [](BoxKey::Code c, bool ctrl = false) {
        return BoxFrameInput{{BoxKey{c, ctrl}}, false, {}};
    };
    frame(16, key(BoxKey::Code::down));
    EXPECT_EQ(app->model.selection_paths(), (Paths{lib / "b.txt"})) << "empty selection: row 2";
    frame(16, key(BoxKey::Code::down));
    frame(16, key(BoxKey::Code::down));
    EXPECT_EQ(app->model.selection_paths(), (Paths{lib / "c.txt"})) << "the last row stays";
    frame(16, key(BoxKey::Code::c));
    EXPECT_TRUE(port.clipboard.empty()) << "C without Ctrl";
    frame(16, key(BoxKey::Code::a, true));
    frame(16, key(BoxKey::Code::c, true));
    ASSERT_EQ(port.clipboard.size(), 1u);
    EXPECT_EQ(port.clipboard[0], (lib / "a.txt").string() + "\n" + (lib / "b.txt").string() + "\n" +
                                     (lib / "c.txt").string());
    EXPECT_EQ(app->panel.toast->text, "已复制路径");
    app->panel.search_focused = true;
    frame(16, key(BoxKey::Code::del));
    EXPECT_TRUE(app->panel.pending_actions.empty()) << "typing in the search field";
}

// Opening a closed panel shows new library files on the Recent page; a new folder does
// not count.
TEST_F(PanelRulesTest, OpeningWithNewItems) {
    write_text(lib / "old.txt", "x");
    app->reload_items();
    app->model.search = "old";
    app->panel.scroll = 90;
    struct Case {
        const char* what;
        bool folder;
    } cases[] = {{"new folder", true}, {"new file", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->close_panel();
        if (c.folder)
            fs::create_directories(lib / "newdir");
        else
            write_text(lib / "new.txt", "x");
        app->open_panel(false);
        // The panel opens on the last listing; the reload follows from the worker.
        EXPECT_EQ(app->model.page, Page::all());
        EXPECT_EQ(app->model.search, "old");
        settle_listing();
        ASSERT_FALSE(app->listing.open_before) << "the reload asked for on opening came in";
        if (c.folder) {
            EXPECT_EQ(app->model.page, Page::all());
            EXPECT_FALSE(app->panel.toast);
            EXPECT_EQ(app->model.search, "old");
        } else {
            EXPECT_EQ(app->model.page, Page::recent());
            ASSERT_TRUE(app->panel.toast);
            EXPECT_EQ(app->panel.toast->text, "新增 1 个文件，已放到「最近」");
            EXPECT_TRUE(app->model.search.empty());
            EXPECT_EQ(app->panel.scroll, 0);
            EXPECT_TRUE(app->model.selection.empty());
        }
    }
    // Opening an open panel only traces and pins.
    traces.clear();
    write_text(lib / "later.txt", "x");
    app->panel.toast.reset();
    app->open_panel(true);
    EXPECT_TRUE(traced("open_panel pinned=true already=true"));
    EXPECT_FALSE(app->panel.toast);
    EXPECT_TRUE(app->window.pinned);
}

TEST_F(PanelRulesTest, HeaderDoubleClickSendsThePanelBack) {
    app->open_panel(true);
    app->window.pos = dgui::Vec2{300, 200};
    inside();
    frame();
    const dgui::Rect h = app->window.geometry->header;
    port.point_at(h.x0 + 20, h.y0 + 20);
    click();
    frame(300);
    click();
    EXPECT_FALSE(app->window.pos);
    EXPECT_EQ(app->panel.toast->text, "已回到任务栏按钮上方");
}

// Slow frames: the panel window's own presses and releases count where and when they
// happened, though polling once a frame saw the button up all along, or saw the press
// only after the pointer had left the panel (before or after the window handed it out). A step is
// one frame `ms` after the last, with the window's change (aged by how long it waited) and the
// polled button and pointer.
TEST_F(PanelRulesTest, WindowButtonsCountAtTheirOwnPlaceAndTime) {
    struct Step {
        int64_t ms;
        std::optional<bool> window_down;  // the window hands out this change
        int64_t age_ms;
        bool polled_down;
        dgui::Vec2 polled_off;  // the polled pointer from the press
        bool queued;            // more of the window's input waits
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool sent_back, moved, open;
    } cases[] = {
        {"a double click inside one slow frame, handed out 200 ms apart",
         {{400, true, 400, false, {0, 0}, true},
          {200, false, 540, false, {0, 0}, true},
          {200, true, 680, false, {0, 0}, true},
          {200, false, 820, false, {0, 0}, false}},
         true,
         false,
         true},
        {"two clicks 410 ms apart, handed out in quick frames",
         {{500, true, 500, false, {0, 0}, true},
          {16, false, 506, false, {0, 0}, true},
          {16, true, 122, false, {0, 0}, true},
          {16, false, 128, false, {0, 0}, false}},
         false,
         false,
         true},
        {"a header drag whose press polling saw only away from the panel",
         {{300, true, 300, true, {-300, 0}, true},
          {16, std::nullopt, 0, false, {-300, 0}, true},
          {16, false, 100, false, {-300, 0}, false}},
         false,
         true,
         true},
        {"a header drag whose press polling took first, away from the panel",
         {{200, std::nullopt, 0, true, {-300, 0}, false},
          {16, true, 200, true, {-300, 0}, true},
          {16, std::nullopt, 0, true, {-300, 0}, true},
          {16, false, 10, false, {-300, 0}, false}},
         false,
         true,
         true},
        {"a header drag whose press polling took first, on the panel's top edge",
         {{200, std::nullopt, 0, true, {0, -19}, false},
          {16, true, 200, true, {0, -19}, true},
          {16, std::nullopt, 0, true, {-300, 0}, true},
          {16, false, 10, false, {-300, 0}, false}},
         false,
         true,
         true},
        {"one click polling saw whole before the window handed it out",
         {{16, std::nullopt, 0, true, {0, 0}, false},
          {16, std::nullopt, 0, false, {0, 0}, false},
          {16, true, 30, false, {0, 0}, true},
          {16, false, 20, false, {0, 0}, false}},
         false,
         false,
         true},
        {"a double click whose clicks polling saw before the window handed them out",
         {{16, std::nullopt, 0, true, {0, 0}, false},
          {16, std::nullopt, 0, false, {0, 0}, false},
          {16, true, 30, false, {0, 0}, true},
          {16, false, 20, false, {0, 0}, false},
          {100, std::nullopt, 0, true, {0, 0}, false},
          {16, std::nullopt, 0, false, {0, 0}, false},
          {16, true, 30, false, {0, 0}, true},
          {16, false, 20, false, {0, 0}, false}},
         true,
         false,
         true},
        {"a press whose release went to another window",
         {{16, true, 0, true, {0, 0}, false}, {16, std::nullopt, 0, false, {0, 0}, false}},
         false,
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->close_panel();
        app->open_panel(true);
        app->window.pos = dgui::Vec2{300, 200};
        app->window.pointer.last_header_click.reset();
        inside();
        frame();
        const dgui::Rect h = app->window.geometry->header;
        const float px = h.x0 + 20, py = h.y0 + 20;
        const uint32_t height = app->model.config().panel_height;
        // In the window where it stood at the press, also when handed out after a move.
        const dgui::Vec2 in_window{px - app->window.origin.x, py - app->window.origin.y};
        for (const Step& st : c.steps) {
            BoxFrameInput in;
            if (st.window_down)
                in.primary = WindowButton{*st.window_down, in_window.x, in_window.y, st.age_ms};
            in.input_queued = st.queued;
            port.input.primary = st.polled_down;
            port.point_at(px + st.polled_off.x, py + st.polled_off.y);
            frame(st.ms, in);
        }
        EXPECT_FALSE(app->press.was_down);
        EXPECT_EQ(app->model.config().panel_height, height) << "a resize";
        EXPECT_EQ(!app->window.pos, c.sent_back);
        EXPECT_EQ(app->window.pos && *app->window.pos != (dgui::Vec2{300, 200}),
                  c.moved && !c.sent_back);
        EXPECT_EQ(app->window.open, c.open);
    }
}

}  // namespace
}  // namespace doz::box
