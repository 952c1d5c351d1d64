// The box's commands, drops and drags over the fake port: which operation each action
// reaches, the messages, the queue, the tile menu, where dropped files and dragged items
// land, the ghost's frames, and the desktop icons' restore at start and exit.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "app/apply_action.hpp"
#include "app/drag_drop.hpp"
#include "dad/paths.hpp"
#include "support/box_app_fixture.hpp"

namespace fs = std::filesystem;

namespace doz::box {
namespace {

using dtest::read_text;
using dtest::write_text;
using test::BoxAppTest;

// The desktop services, recorded; `fail` makes each one fail with its name.
struct ShellRecord {
    std::vector<std::string> calls;
    bool fail = false;
    std::optional<std::string> picked;

    ItemShell shell() {
        auto rec = [this](const char* what) {
            return [this, what](const fs::path& p) -> doz::Status {
                calls.push_back(std::string(what) + " " + p.native());
                if (fail)
                    return std::unexpected(
                        doz::Error(doz::ErrorKind::other, std::string(what) + " refused"));
                return {};
            };
        };
        ItemShell s;
        s.open = rec("open");
        s.reveal = rec("reveal");
        s.properties = rec("properties");
        s.trash = rec("trash");
        s.pick_folder = [this](const std::string&) { return picked; };
        return s;
    }
};

class ActionsTest : public BoxAppTest {
  public:
    BoxApp& start(dad::OrganizerConfig cfg = dad::OrganizerConfig::defaults()) {
        BoxApp& a = make(std::move(cfg));
        a.services.shell = shell.shell();
        a.services.explorer = [this](const fs::path& p) -> doz::Status {
            explorer_calls.push_back(p);
            if (shell.fail)
                return std::unexpected(
                    doz::Error(doz::ErrorKind::other, "无法启动资源管理器：gone"));
            return {};
        };
        frame();
        return a;
    }
    std::string toast() const { return app->panel.toast ? app->panel.toast->text : std::string(); }
    fs::path lib_file(const std::string& name) {
        write_text(lib / name, "x");
        return lib / name;
    }

    ShellRecord shell;
    std::vector<fs::path> explorer_calls;
};

// Each action with a fixed outcome: its message and whether the panel is left open.
TEST_F(ActionsTest, CommandsGiveTheirMessagesAndCloseThePanelWhenTheyShould) {
    struct Case {
        const char* name;
        bool fail;
        std::function<BoxAction(ActionsTest&)> action;
        std::string toast;
        bool open_after;
    };
    const std::vector<Case> cases = {
        {"open, stays open", false, [](ActionsTest& t) { return act::Open{t.lib_file("a.txt")}; },
         "", true},
        {"open fails", true, [](ActionsTest& t) { return act::Open{t.lib_file("a.txt")}; },
         "无法打开：open refused", true},
        {"reveal closes", false, [](ActionsTest& t) { return act::Reveal{t.lib_file("a.txt")}; },
         "", false},
        {"reveal fails", true, [](ActionsTest& t) { return act::Reveal{t.lib_file("a.txt")}; },
         "无法在资源管理器中显示：无法在资源管理器中定位（reveal refused）", true},
        {"properties closes", false,
         [](ActionsTest& t) { return act::Properties{t.lib_file("a.txt")}; }, "", false},
        {"copy", false, [](ActionsTest&) { return act::CopyPath{"/a\n/b"}; }, "已复制", true},
        {"library path", false, [](ActionsTest&) { return act::CopyLibraryPath{}; },
         "已复制收纳库路径", true},
        {"desktop folder", false, [](ActionsTest&) { return act::OpenDesktopDir{}; }, "", false},
        {"desktop folder fails", true, [](ActionsTest&) { return act::OpenDesktopDir{}; },
         "无法打开桌面目录：无法启动资源管理器：gone", true},
        {"library fails", true, [](ActionsTest&) { return act::OpenLibrary{}; },
         "无法打开收纳库：无法启动资源管理器：gone", true},
        {"nothing to delete", false, [](ActionsTest&) { return act::Delete{}; },
         "已将 0 项移入回收站", true},
        {"no manual categories", false,
         [](ActionsTest& t) { return act::ClearManualCategory{{t.lib_file("a.txt")}}; },
         "已恢复 0 项的自动分类", true},
        {"empty desktop", false, [](ActionsTest&) { return act::CollectDesktop{}; },
         "桌面上没有可收纳的项目", true},
        {"empty category name", false,
         [](ActionsTest&) {
             return act::CreateCategory{"  ", ""};
         },
         "分类名称不能为空", true},
        {"close", false, [](ActionsTest&) { return act::ClosePanel{}; }, "", false},
    };
    auto cfg = dad::OrganizerConfig::defaults();
    cfg.close_after_open = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(cfg);
        shell.fail = c.fail;
        app->open_panel(true);
        app->apply_action(c.action(*this));
        EXPECT_EQ(toast(), c.toast);
        EXPECT_EQ(app->window.open, c.open_after);
    }
    EXPECT_EQ(port.clipboard, (std::vector<std::string>{"/a\n/b", lib.string()}));
    EXPECT_EQ(explorer_calls, (std::vector<fs::path>{desk, desk, lib}));
}

TEST_F(ActionsTest, OpenClosesThePanelWhenCloseAfterOpenIsSet) {
    start();  // close_after_open is on by default
    app->open_panel(true);
    app->apply_action(act::Open{lib_file("a.txt")});
    EXPECT_FALSE(app->window.open);
    EXPECT_EQ(shell.calls, std::vector<std::string>{"open " + (lib / "a.txt").string()});
}

// Without confirmation the delete waits for the next frame's drain; with it a dialog
// holds the paths and nothing is trashed.
TEST_F(ActionsTest, AskDeleteQueuesTheDeleteForTheNextFrameOrAsks) {
    for (bool confirm : {false, true}) {
        SCOPED_TRACE(confirm);
        auto cfg = dad::OrganizerConfig::defaults();
        cfg.confirm_delete = confirm;
        shell.calls.clear();
        start(cfg);
        const fs::path f = lib_file("gone.txt");
        app->open_panel(true);
        app->panel.pending_actions.push_back(act::AskDelete{{f}});
        frame();
        EXPECT_TRUE(shell.calls.empty());
        frame();
        if (confirm) {
            EXPECT_TRUE(shell.calls.empty());
            ASSERT_TRUE(app->panel.dialog);
            EXPECT_EQ(std::get<dlg::DeleteConfirm>(*app->panel.dialog).paths, Paths{f});
        } else {
            EXPECT_EQ(shell.calls, std::vector<std::string>{"trash " + f.string()});
            EXPECT_FALSE(app->panel.dialog);
        }
    }
}

TEST_F(ActionsTest, DialogsOpenWithTheirProposals) {
    start();
    write_text(desk / "d.txt", "x");
    app->reload_items();
    app->apply_action(act::BeginRename{lib / "报告 1.txt"});
    EXPECT_EQ(std::get<dlg::Rename>(*app->panel.dialog).name, "报告 1.txt");
    app->apply_action(act::CollectDesktop{});
    EXPECT_EQ(std::get<dlg::CollectConfirm>(*app->panel.dialog).paths, Paths{desk / "d.txt"});
    for (auto [page, parent] : {std::pair{Page::desktop(), desk}, std::pair{Page::all(), lib},
                                std::pair{Page::category("doc"), lib}}) {
        app->model.page = page;
        app->apply_action(act::BeginNewFolder{});
        const auto& d = std::get<dlg::NewFolder>(*app->panel.dialog);
        EXPECT_EQ(d.parent, parent);
        EXPECT_EQ(d.name, "新建文件夹");
    }
    app->apply_action(act::BeginNewFolder{lib / "sub"});
    EXPECT_EQ(std::get<dlg::NewFolder>(*app->panel.dialog).parent, lib / "sub");
}

// Sort and toggles change the copy and reach organizer.toml.
TEST_F(ActionsTest, SortAndTogglesAreSaved) {
    start();
    const auto toml = dad::organizer_toml_path();
    app->apply_action(act::SetSort{dad::SortBy::size});
    EXPECT_EQ(app->model.config().sort_by, dad::SortBy::size);
    EXPECT_FALSE(app->model.config().sort_desc);
    app->apply_action(act::SetSort{dad::SortBy::size});
    EXPECT_TRUE(app->model.config().sort_desc);
    const bool hide_ext = app->model.config().hide_ext;
    app->apply_action(act::ToggleHideExt{});
    app->apply_action(act::ToggleViewMode{});
    const auto disk = dad::OrganizerConfig::load();
    EXPECT_EQ(disk.sort_by, dad::SortBy::size);
    EXPECT_TRUE(disk.sort_desc);
    EXPECT_EQ(disk.hide_ext, !hide_ext);
    EXPECT_EQ(disk.view_mode, dad::ViewMode::grid);
    EXPECT_TRUE(fs::exists(toml));
}

TEST_F(ActionsTest, ExpandFolder) {
    start();
    fs::create_directories(lib / "empty");
    fs::create_directories(lib / "big");
    for (int i = 0; i < 501; ++i)
        write_text(lib / "big" / fmt::format("f{}.txt", i), "x");
    app->model.config().view_mode = dad::ViewMode::grid;
    app->reload_items();
    app->apply_action(act::ExpandFolder{lib / "empty"});
    EXPECT_EQ(toast(), "这个文件夹是空的");
    EXPECT_EQ(app->model.config().view_mode, dad::ViewMode::list);
    EXPECT_EQ(dad::OrganizerConfig::load().view_mode, dad::ViewMode::list);
    app->apply_action(act::ExpandFolder{lib / "big"});
    EXPECT_EQ(toast(), "文件夹较大，仅展开前 500 项");
    app->panel.toast.reset();
    app->apply_action(act::ExpandFolder{lib / "big"});
    EXPECT_FALSE(app->panel.toast);
    EXPECT_EQ(app->model.expanded.count(lib / "big"), 0u);
    EXPECT_EQ(app->model.expanded.count(lib / "empty"), 1u);
}

// A right click on the tile opens the panel pinned with the menu at its bottom-right.
TEST_F(ActionsTest, TileRightClickOpensThePinnedPanelWithTheTileMenu) {
    start();
    tile_shared().tile_right_clicked = true;
    frame();
    EXPECT_TRUE(traced("open_panel pinned=true already=false"));
    EXPECT_TRUE(app->window.open);
    EXPECT_TRUE(app->window.pinned);
    ASSERT_TRUE(app->panel.menu);
    const OpenMenu& m = *app->panel.menu;
    EXPECT_EQ(m.title, std::optional<std::string>("zur"));
    EXPECT_EQ(m.width, 226);
    ASSERT_EQ(m.entries.size(), 2u);
    EXPECT_EQ(m.entries[0].label, "打开设置…");
    EXPECT_TRUE(std::holds_alternative<act::OpenHostSettings>(*m.entries[0].action));
    EXPECT_EQ(m.entries[0].icon, MenuGlyph::Gear);
    EXPECT_EQ(m.entries[1].label, "关于zur");
    EXPECT_TRUE(std::holds_alternative<act::ShowAbout>(*m.entries[1].action));
    EXPECT_EQ(m.entries[1].icon, MenuGlyph::About);
    // The anchor is the panel's bottom-right corner in panel coordinates.
    ASSERT_TRUE(app->window.geometry);
    const dgui::Rect& panel = app->window.geometry->panel;
    app->apply_action(act::TileMenu{});
    EXPECT_FLOAT_EQ(app->panel.menu->x, panel.x1 - app->window.origin.x);
    EXPECT_FLOAT_EQ(app->panel.menu->y, panel.y1 - app->window.origin.y);
    EXPECT_GT(app->panel.menu->x, 0);
}

// Drops and drags against the areas the view published (panel-local points; the panel
// origin is at the screen's origin, scale 1).
class DropsTest : public ActionsTest {
  protected:
    DropsTest() {
        auto cfg = dad::OrganizerConfig::defaults();
        start(cfg);
        app->open_panel(true);
        frame();
        app->window.origin = {0, 0};
        app->window.geometry = PanelGeometry{{}, {100, 100, 580, 620}, {}, false};
        fs::create_directories(lib / "box");
        cat = app->model.config().categories.front().key;
    }
    void publish() {
        app->drags.tab_areas = {{Page::desktop(), {110, 110, 150, 130}},
                                {Page::all(), {150, 110, 190, 130}},
                                {Page::category(cat), {190, 110, 230, 130}}};
        app->drags.folder_areas = {{lib / "box", {110, 200, 570, 230}}};
    }
    void drop_at(std::optional<dgui::IPoint> at, const Paths& files) {
        port.input.pointer_px = at;
        publish();
        drop_files(*app, files);
        settle_batch();
    }
    // An internal drag of `path` released at `at` after `held_ms`.
    void drag_to(const fs::path& path, dgui::IPoint at, int64_t held_ms = 120,
                 std::string key = "") {
        start_item_drag(*app, path, key);
        port.now_ms += held_ms;
        port.input.pointer_px = at;
        publish();
        end_item_drag_if_released(*app, false);
        settle_batch();
    }
    std::string category_of(const fs::path& p) {
        auto it = app->model.org.config.overrides.find(dad::path_key(p));
        return it == app->model.org.config.overrides.end() ? "" : it->second;
    }
    std::string cat;
};

TEST_F(DropsTest, DroppedFilesLandInTheAreaUnderTheCursor) {
    write_text(desk / "a.txt", "a");
    write_text(desk / "b.txt", "b");
    write_text(desk / "c.txt", "c");
    write_text(desk / "d.txt", "d");
    drop_at(dgui::IPoint{200, 120}, {desk / "a.txt"});  // the category tab
    EXPECT_TRUE(fs::exists(lib / "a.txt"));
    EXPECT_EQ(category_of(lib / "a.txt"), cat);
    drop_at(dgui::IPoint{300, 210}, {desk / "b.txt"});  // the folder row
    EXPECT_TRUE(fs::exists(lib / "box" / "b.txt"));
    drop_at(std::nullopt, {desk / "c.txt"});  // no cursor: the library
    EXPECT_TRUE(fs::exists(lib / "c.txt"));
    app->model.page = Page::desktop();
    drop_at(dgui::IPoint{300, 210}, {desk / "d.txt"});  // a folder row on the desktop page
    EXPECT_TRUE(fs::exists(lib / "d.txt"));
    EXPECT_FALSE(app->drags.target_folder);
}

TEST_F(DropsTest, TargetsFollowHoveringFilesAndDrags) {
    publish();
    app->drags.files_hovered = true;
    port.input.pointer_px = dgui::IPoint{300, 210};
    update_drop_targets(app->drags, app->model, app->window, app->port);
    EXPECT_EQ(app->drags.target_folder, std::optional<fs::path>(lib / "box"));
    port.input.pointer_px = dgui::IPoint{200, 120};
    update_drop_targets(app->drags, app->model, app->window, app->port);
    EXPECT_EQ(app->drags.target_category, std::optional<std::string>(cat));
    EXPECT_FALSE(app->drags.target_folder);
    port.input.pointer_px = dgui::IPoint{160, 120};  // the All tab is no category
    update_drop_targets(app->drags, app->model, app->window, app->port);
    EXPECT_FALSE(app->drags.target_category);
    // A folder dragged over its own row is no target.
    app->drags.files_hovered = false;
    start_item_drag(*app, lib / "box", "folder");
    port.input.pointer_px = dgui::IPoint{300, 210};
    update_drop_targets(app->drags, app->model, app->window, app->port);
    EXPECT_FALSE(app->drags.target_folder);
}

TEST_F(DropsTest, DragEndsByWhereTheItemsAreReleased) {
    const fs::path f = lib_file("f.txt");
    // Released within 90 ms: still dragging, nothing moved.
    drag_to(f, {900, 900}, 50);
    EXPECT_TRUE(app->drags.item);
    EXPECT_TRUE(app->drags.ghost);
    port.now_ms += 50;
    end_item_drag_if_released(*app, true);  // held down: still dragging
    EXPECT_TRUE(app->drags.item);
    app->drags.item.reset();
    // 5 points outside the panel counts as inside; nothing is under it.
    drag_to(f, {585, 300});
    EXPECT_FALSE(app->drags.item);
    EXPECT_FALSE(app->drags.ghost);
    EXPECT_TRUE(fs::exists(f));
    // 7 points outside: back on the desktop.
    drag_to(f, {587, 300});
    EXPECT_TRUE(fs::exists(desk / "f.txt"));
    EXPECT_FALSE(fs::exists(f));
    // Desktop items dropped outside the panel are already there.
    app->reload_items();
    drag_to(desk / "f.txt", {900, 900});
    EXPECT_EQ(toast(), "这些项目已经在桌面");
    // Onto the desktop tab nothing; onto the All tab collected.
    drag_to(desk / "f.txt", {120, 120});
    EXPECT_TRUE(fs::exists(desk / "f.txt"));
    drag_to(desk / "f.txt", {160, 120});
    EXPECT_TRUE(fs::exists(f));
    // Library items onto the desktop tab go back; onto a folder row into it.
    drag_to(f, {120, 120});
    EXPECT_TRUE(fs::exists(desk / "f.txt"));
    drag_to(desk / "f.txt", {300, 210});
    EXPECT_TRUE(fs::exists(lib / "box" / "f.txt"));
    // Items inside a folder cannot take a category; top-level ones can, unless the tab is
    // the one they came from.
    drag_to(lib / "box" / "f.txt", {200, 120});
    EXPECT_EQ(toast(), "文件夹内的项目不能直接归入分类");
    const fs::path g = lib_file("g.txt");
    app->reload_items();
    drag_to(g, {200, 120}, 120, cat);
    EXPECT_EQ(category_of(g), "");
    drag_to(g, {200, 120}, 120, "other");
    EXPECT_EQ(category_of(g), cat);
}

// Released over another program's window that takes dropped files, the items go to it as a
// drop and stay where they are until it answers; each answer is told, a move reloads. Over
// the desktop, our own windows or a window that takes no files the put-back stays.
TEST_F(DropsTest, ADragEndingOverAnotherProgramsWindowDropsTheItemsThere) {
    const fs::path f = lib_file("f.txt");
    port.drop_windows = {4242};
    port.at_point = WindowAtPoint{4242, 999, false};
    struct Case {
        dgui::DropOutcome outcome;
        const char* toast;
    } cases[] = {
        {dgui::DropOutcome::moved, "已移到其他窗口 1 项"},
        {dgui::DropOutcome::copied, "对方窗口复制了 1 项，原项目保留"},
        {dgui::DropOutcome::refused, "对方窗口没有接收这些项目，项目未移动"},
        {dgui::DropOutcome::no_answer, "对方窗口没有回应，项目未移动"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toast);
        port.drops_sent.clear();
        app->set_toast("");
        drag_to(f, {900, 700});
        ASSERT_EQ(port.drops_sent.size(), 1u);
        EXPECT_EQ(port.drops_sent[0].window, 4242u);
        EXPECT_EQ(port.drops_sent[0].at, (dgui::IPoint{900, 700}));
        EXPECT_EQ(port.drops_sent[0].paths, (Paths{f}));
        EXPECT_TRUE(fs::exists(f)) << "not put back";
        drag_to(f, {900, 700});
        EXPECT_EQ(port.drops_sent.size(), 1u) << "one drop at a time";
        EXPECT_EQ(toast(), "上一次拖放还没有结束，项目未移动");
        settle_listing();
        const int64_t loaded = app->listing.loaded_at;
        port.now_ms += 5;
        take_drop_outcome(*app);
        EXPECT_TRUE(app->drags.drop_out_items) << "no answer yet";
        port.drop_outcome = c.outcome;
        take_drop_outcome(*app);
        EXPECT_EQ(toast(), c.toast);
        EXPECT_EQ(app->workers.listing.busy() || app->listing.loaded_at != loaded,
                  c.outcome == dgui::DropOutcome::moved)
            << "a move reloads";
        EXPECT_FALSE(app->drags.drop_out_items);
    }
    // Desktop items too go to the window instead of the desktop's message.
    write_text(desk / "d.txt", "d");
    app->reload_items();
    port.drops_sent.clear();
    drag_to(desk / "d.txt", {900, 700});
    EXPECT_EQ(port.drops_sent.size(), 1u);
    port.drop_outcome = dgui::DropOutcome::refused;
    take_drop_outcome(*app);

    // Our own window, or one that takes no files: back on the desktop.
    for (auto hit : {WindowAtPoint{4242, 1, true}, WindowAtPoint{5151, 999, false}}) {
        port.at_point = hit;
        port.drops_sent.clear();
        drag_to(f, {900, 700});
        EXPECT_TRUE(port.drops_sent.empty());
        EXPECT_TRUE(fs::exists(desk / "f.txt"));
        ASSERT_TRUE(fs::exists(desk / "f.txt"));
        app->apply_action(act::Collect{std::nullopt, {desk / "f.txt"}});
        settle_batch();
        ASSERT_TRUE(fs::exists(f));
        app->reload_items();
    }
}

TEST(AllChildrenOf, ParentsCompared) {
    EXPECT_TRUE(all_children_of({}, "/x"));
    EXPECT_TRUE(all_children_of({"/x/a", "/x/b"}, "/x"));
    EXPECT_FALSE(all_children_of({"/x/a", "/x/y/b"}, "/x"));
    EXPECT_FALSE(all_children_of({"/"}, "/"));
}

TEST_F(DropsTest, TheGhostIsHiddenInItsFirstFrameAndCappedInWidth) {
    start_item_drag(*app, lib / "a very long name.txt", "");
    ASSERT_TRUE(app->drags.ghost);
    GhostFrame first = next_ghost_frame(*app->drags.ghost);
    EXPECT_FALSE(first.visible);
    EXPECT_EQ(first.label, "a very long name.txt");
    EXPECT_FALSE(first.icon);  // the bullet stands in
    EXPECT_TRUE(next_ghost_frame(*app->drags.ghost).visible);
    EXPECT_EQ(ghost_capsule_width(220), 269);
    EXPECT_EQ(ghost_capsule_width(280), 300);
    EXPECT_EQ(ghost_position(600, 300, 1.5f), (dgui::Vec2{400 - 158, 200 - 22}));
    // The row's entry gives the icon its type.
    lib_file("notes.md");
    app->reload_items();
    start_item_drag(*app, lib / "notes.md", "");
    EXPECT_EQ(app->drags.ghost->ext, "md");
    EXPECT_FALSE(app->drags.ghost->is_dir);
    start_item_drag(*app, lib / "box", "");
    EXPECT_TRUE(app->drags.ghost->is_dir);
}

// The marker makes the icons come back at start and at exit, once per marker.
TEST_F(ActionsTest, DesktopIconsComeBackAtStartAndExit) {
    auto icons = std::make_shared<FakeDesktopIcons>();
    icons->value = kIconsHidden;
    auto make_with_icons = [&] {
        auto cfg = dad::OrganizerConfig::defaults();
        cfg.normalize();
        dad::Organizer org{std::move(cfg), lib, desk, {}};
        BoxEnv env{data, test::unix_now_ms(), [] { return std::optional<float>(); },
                   [this](std::string_view t) { traces.emplace_back(t); }};
        env.desktop_icons = [icons]() -> std::unique_ptr<DesktopIcons> {
            auto copy = std::make_unique<FakeDesktopIcons>();
            copy->value = icons->value;
            copy->window = icons->window;
            return copy;
        };
        app = std::make_unique<BoxApp>(port, std::move(env), ItemModel(std::move(org)));
    };
    write_text(data / "box_icons_owned", "1\n");
    make_with_icons();
    EXPECT_TRUE(traced(kTraceRestoredAtStart));
    EXPECT_FALSE(fs::exists(data / "box_icons_owned"));
    traces.clear();
    app->on_exit();  // no marker: nothing
    EXPECT_TRUE(traces.empty());
    write_text(data / "box_icons_owned", "1");
    app->on_exit();
    EXPECT_TRUE(traced(kTraceRestoredOnExit));
    EXPECT_FALSE(fs::exists(data / "box_icons_owned"));
    // Icons already shown at start: the marker goes, no trace.
    icons->value = kIconsShown;
    traces.clear();
    write_text(data / "box_icons_owned", "1");
    make_with_icons();
    EXPECT_FALSE(traced(kTraceRestoredAtStart));
    EXPECT_FALSE(fs::exists(data / "box_icons_owned"));
}

}  // namespace
}  // namespace doz::box
