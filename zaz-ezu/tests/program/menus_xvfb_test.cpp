// The real box's menus, keys, dialogs and library button on a private display with a
// window manager, a compositor, a 40 px dock and a private session bus: Ctrl+C on a
// clicked row, the item menu's rename and delete, the library button's click and double
// click (Thunar), and the ⋯ menu's host settings. One start of the box, copied beside a
// recorder named as the host's settings program; menu lines are found through the menu
// rules the view draws with, over a model of the same library.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/menus.hpp"
#include "box_program_fixture.hpp"
#include "dad/config.hpp"
#include "dad/organizer.hpp"
#include "model/item_model.hpp"
#include "ui/view/dialogs.hpp"
#include "ui/view/paint_text.hpp"
#include "ui/view/panel_frame.hpp"

namespace fs = std::filesystem;

namespace doz::box {
namespace {

class BoxMenusXvfb : public test::BoxXvfbTest {
  protected:
    BoxMenusXvfb() : BoxXvfbTest("box-menus") {}

    void SetUp() override {
        BoxXvfbTest::SetUp();
        make_home({{"BOX_RECORD", dir() / "record.txt"}});
        for (const char* f : {"alpha.txt", "beta.txt", "gamma.txt"})
            write_text(dir() / "lib" / f, f);
        // One category of our own besides the folder and other ones: every item menu
        // fits the panel unscrolled.
        auto cfg = dad::OrganizerConfig::load();
        cfg.library_root = (dir() / "lib").string();
        cfg.acrylic = false;
        cfg.confirm_delete = true;
        cfg.view_mode = dad::ViewMode::list;
        cfg.categories = {dad::Category::make("docs", "文档", {"txt"})};
        ASSERT_TRUE(cfg.save());
        // Folders open in Thunar.
        write_text(dir() / "cfg" / "mimeapps.list",
                   "[Default Applications]\ninode/directory=thunar.desktop\n");
        // The box runs from a folder of its own, beside the host's settings program.
        fs::create_directories(dir() / "bin");
        fs::copy_file(ZAZ_EZU_EXE, dir() / "bin" / "zaz-ezu");
        fs::copy_file(fs::path(BOX_SUPPORT_DIR) / "recorder.sh", dir() / "bin" / "dez-avav");
    }

    void TearDown() override {
        x().run({"Thunar", "--quit"});
        stop_and_report({bus_}, {"box.log", "appdata/doz/box_trace.log"});
        BoxXvfbTest::TearDown();
    }

    // A private session bus for Thunar, in the environment the box passes on.
    void start_bus() {
        const std::string bus = "unix:path=" + (dir() / "run" / "bus").string();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        auto b = x().spawn({"dbus-daemon", "--session", "--nofork", "--address=" + bus},
                           {"XDG_DATA_DIRS=/usr/share"}, dir() / "dbus.log");
        ASSERT_TRUE(b) << b.error().message();
        bus_ = *b;
        ASSERT_TRUE(wait_until([&] { return fs::exists(dir() / "run" / "bus"); }, kWaitMs));
    }
    void start_copied_box() {
        auto pid = x().spawn({(dir() / "bin" / "zaz-ezu").string()}, {}, dir() / "box.log");
        ASSERT_TRUE(pid) << pid.error().message();
        box_ = *pid;
    }
    // The panel maps before its listing arrives from the reading thread: a click sent
    // between the two finds no row, so this waits until the first row's name is drawn.
    void open_panel() {
        host({"show"});
        ASSERT_TRUE(wait_until([&] { return panel().has_value(); }, kWaitMs)) << "no panel";
        p_ = *panel();
        ASSERT_TRUE(wait_until([&] { return row_drawn(0); }, kWaitMs)) << "no rows drawn";
    }
    // Row `i` of the list shows text: its band holds both light and dark pixels.
    bool row_drawn(int i) {
        auto img = x().capture(dgui::IRect{p_.x + 8, p_.y + 135 + 34 * i + 9, p_.w - 16, 16});
        if (!img)
            return false;
        int lo = 255, hi = 0;
        for (size_t k = 0; k + 2 < img->rgb.size(); k += 3) {
            const int l = (img->rgb[k] + img->rgb[k + 1] + img->rgb[k + 2]) / 3;
            lo = std::min(lo, l);
            hi = std::max(hi, l);
        }
        return hi - lo > 96;
    }

    // Buttons held >= 90 ms so a loaded box's polling sees them.
    void click(int px, int py, const char* button = "1") {
        run({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "sleep", "0.1",
             "mousedown", button, "sleep", "0.12", "mouseup", button, "sleep", "0.1"});
    }
    // A press and release as fast as xdotool makes them: both fall into one frame.
    void fast_click(int px, int py, const char* button = "1") {
        run({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "sleep", "0.1",
             "click", button});
    }
    void double_click(int px, int py) {
        run({"xdotool", "mousemove", std::to_string(px), std::to_string(py),
             "sleep",   "0.1",       "mousedown",        "1",
             "sleep",   "0.09",      "mouseup",          "1",
             "sleep",   "0.06",      "mousedown",        "1",
             "sleep",   "0.09",      "mouseup",          "1",
             "sleep",   "0.1"});
    }
    void key(const char* k) {
        run({"xdotool", "keydown", "--clearmodifiers", k, "sleep", "0.15", "keyup", k, "sleep",
             "0.1"});
    }
    std::string clipboard() {
        std::string out;
        if (x().run({"xclip", "-o", "-selection", "clipboard"}, &out) != 0)
            return {};
        return out;
    }
    void shot(const std::string& name) {
        auto img = x().capture(p_);
        ASSERT_TRUE(img) << img.error().message();
        fs::create_directories(BOX_SHOTS_DIR);
        EXPECT_TRUE(dtest::XSession::write_png(*img, fs::path(BOX_SHOTS_DIR) / name));
    }

    // A bare point left of every menu and card, below the rows: the dim behind a dialog
    // shows there, so the keys wait for it instead of a fixed pause.
    dgui::Color bare_pixel() {
        auto img = x().capture(dgui::IRect{p_.x + 4, p_.y + p_.h / 2, 1, 1});
        return img ? img->at(0, 0) : dgui::Color{};
    }
    bool wait_dialog(dgui::Color before) {
        return wait_until([&] { return bare_pixel() != before; }, kWaitMs);
    }

    // The panel in its own points (the box runs at scale 1 here).
    dgui::Rect panel_points() const { return {0, 0, float(p_.w), float(p_.h)}; }
    // A model of the library as the box lists it.
    ItemModel model() { return ItemModel(dad::resolve_library_root(dad::OrganizerConfig::load())); }
    // The centre of the list row showing `path` (rows of 34 from 135 below the top).
    std::pair<int, int> row_centre(const ItemModel& m, const fs::path& path) {
        const auto& rows = m.visible;
        const auto it = std::find_if(rows.begin(), rows.end(),
                                     [&](const VisibleItem& r) { return r.entry->path == path; });
        EXPECT_NE(it, rows.end()) << path;
        const int i = int(it - rows.begin());
        return {p_.x + 200, p_.y + 135 + 34 * i + 17};
    }
    // The screen point inside the line `label` of a menu opened at (x, y) in panel points.
    std::pair<int, int> menu_line(const std::vector<MenuEntry>& entries, const std::string& label,
                                  OpenMenu m, bool titled, bool from_right) {
        const dgui::Rect P = panel_points();
        const float H = menu_height(entries, titled, P.height());
        const dgui::Rect M = menu_placement(m, P, H);
        const auto tops = menu_line_tops(entries, M, titled, 0);
        size_t i = 0;
        while (i < entries.size() && entries[i].label != label)
            ++i;
        EXPECT_LT(i, entries.size()) << label;
        if (i >= entries.size())
            return {0, 0};
        // The line lies wholly inside the menu: no scrolling needed.
        EXPECT_LE(tops[i] + 24, M.y1 - 4) << label;
        const float x = from_right ? M.x1 - 40 : M.x0 + 40;
        return {p_.x + int(x), p_.y + int(tops[i] + 12)};
    }
    // Opens the item menu of `path` with a right click on its row (its press and release in
    // one frame when `fast`); returns the point of `label` in it, once the menu is drawn there.
    std::pair<int, int> item_menu_line(const fs::path& path, const std::string& label,
                                       bool fast = false) {
        const ItemModel m = model();
        const auto [cx, cy] = row_centre(m, path);
        OpenMenu om;
        om.x = float(cx - p_.x);
        om.y = float(cy - p_.y);
        om.width = 212;
        const auto line = menu_line(item_menu_items(m, path, {path}), label, om, false, false);
        const auto pixels = [&] {
            auto img = x().capture(dgui::IRect{line.first - 30, line.second - 8, 140, 16});
            return img ? img->rgb : std::vector<uint8_t>{};
        };
        const std::vector<uint8_t> before = pixels();
        if (fast)
            fast_click(cx, cy, "3");
        else
            click(cx, cy, "3");
        EXPECT_TRUE(wait_until([&] { return pixels() != before; }, kWaitMs)) << "no item menu";
        return line;
    }

    dgui::IRect p_;
    int bus_ = -1;
};

TEST_F(BoxMenusXvfb, KeysMenusDialogsAndTheLibraryButton) {
    const fs::path lib = dir() / "lib";
    const fs::path alpha = lib / "alpha.txt", beta = lib / "beta.txt", gamma = lib / "gamma.txt";
    start_bus();
    start_dock();
    start_copied_box();
    ASSERT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "no tile";
    open_panel();

    {
        SCOPED_TRACE("a row click and Ctrl+C");
        // The first click into the panel just opened selects the row.
        const auto [cx, cy] = row_centre(model(), alpha);
        click(cx, cy);
        // The focus that click gives may still be on its way on a loaded machine: the keys
        // go again while the clipboard holds nothing.
        bool copied = false;
        for (int i = 0; i < 3 && !copied; ++i) {
            key("ctrl+c");
            copied = wait_until([&] { return clipboard() == alpha.string(); }, kWaitMs / 3);
        }
        EXPECT_TRUE(copied) << clipboard();
    }
    {
        SCOPED_TRACE("the item menu's rename, a new name and Enter");
        const auto [mx, my] = item_menu_line(beta, "重命名…");
        shot("item-menu.png");
        const dgui::Color bare = bare_pixel();
        click(mx, my);
        ASSERT_TRUE(wait_dialog(bare)) << "no rename dialog";
        // The field holds the old name with the caret at its end. Each BackSpace is held
        // over a frame, since a press released within one slow frame is never seen; extra
        // ones on an empty field do nothing.
        for (int i = 0; i < 12; ++i)
            key("BackSpace");
        run({"xdotool", "type", "--delay", "60", "renamed.txt"});
        run({"xdotool", "sleep", "0.3"});
        shot("rename-dialog.png");
        key("Return");
        EXPECT_TRUE(wait_until([&] { return fs::exists(lib / "renamed.txt"); }, kWaitMs));
        EXPECT_FALSE(fs::exists(beta));
        // The file is renamed before the panel draws the frame without the dialog: until
        // that frame shows, the next dialog's wait would take the dim leaving for it coming.
        ASSERT_TRUE(wait_until([&] { return bare_pixel() == bare; }, kWaitMs))
            << "the rename dialog stayed";
    }
    {
        SCOPED_TRACE("the item menu's delete and the dialog's 删除");
        // The rename listed the library again: the rows are alpha, gamma, renamed.
        const auto [mx, my] = item_menu_line(gamma, "删除到回收站");
        const dgui::Color bare = bare_pixel();
        click(mx, my);
        ASSERT_TRUE(wait_dialog(bare)) << "no delete dialog";
        const dgui::Rect card = dialog_card(panel_points(), 0);
        const dgui::Rect ok = dialog_confirm_rect(card.x1, card.y1);
        run({"xdotool", "sleep", "0.3"});
        shot("delete-dialog.png");
        click(p_.x + int((ok.x0 + ok.x1) / 2), p_.y + int((ok.y0 + ok.y1) / 2));
        const fs::path trash = dir() / "data" / "Trash" / "files";
        EXPECT_TRUE(wait_until([&] { return fs::exists(trash / "gamma.txt"); }, kWaitMs));
        EXPECT_FALSE(fs::exists(gamma));
    }
    {
        SCOPED_TRACE("the library button: a click copies, a double click opens Thunar");
        // The footer's "收纳" button: 58 × 24, 12 from the right and 4 from the bottom.
        const int bx = p_.x + p_.w - 41, by = p_.y + p_.h - 16;
        click(bx, by);
        EXPECT_TRUE(wait_until([&] { return clipboard() == lib.string(); }, kWaitMs))
            << clipboard();
        // The box times a double click by the frames that take its presses: on a loaded
        // machine frames slower than the double-click interval see two clicks, so the
        // double click goes again while the panel stays open (opening the library closes it).
        bool opened = false;
        for (int i = 0; i < 3 && !opened; ++i) {
            double_click(bx, by);
            opened = wait_until([&] { return !panel().has_value(); }, kWaitMs / 3);
        }
        EXPECT_TRUE(opened) << "no double click opened the library";
        EXPECT_TRUE(x().wait_window("lib - Thunar", kWaitMs));
    }
    {
        SCOPED_TRACE("⋯ then 平台设置");
        // Opening the library closed the panel (close_after_open).
        ASSERT_TRUE(wait_until([&] { return !panel().has_value(); }, kWaitMs));
        open_panel();
        // The ⋯ button: 26 × 28, its right edge 38 from the panel's, centred 25 below the
        // top; its menu hangs from that edge, 41 below the top.
        const int right = p_.w - 38;
        click(p_.x + right - 13, p_.y + 25);
        OpenMenu om;
        om.width = 200;  // only its right edge is used
        om.x = float(right) - om.width;
        om.y = 41;
        const auto [mx, my] =
            menu_line(more_menu_items(model().config()), "平台设置", om, true, true);
        click(mx, my);
        EXPECT_TRUE(wait_until([&] { return fs::exists(dir() / "record.txt"); }, kWaitMs));
        EXPECT_EQ(read_text(dir() / "record.txt"), "page=2\narg=--settings\n");
    }
}

// Clicks whose press and release fall into one frame: the right click opens the item
// menu and the left click on a line of it answers.
TEST_F(BoxMenusXvfb, FastClicksOpenTheItemMenuAndItsLineAnswers) {
    const fs::path alpha = dir() / "lib" / "alpha.txt";
    start_bus();
    start_dock();
    start_copied_box();
    ASSERT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "no tile";
    open_panel();
    const auto [mx, my] = item_menu_line(alpha, "复制完整路径", true);
    ASSERT_FALSE(HasFailure());
    fast_click(mx, my);
    const bool copied = wait_until([&] { return clipboard() == alpha.string(); }, kWaitMs);
    EXPECT_TRUE(copied) << clipboard();
}

// The sort menu hangs over the search field; its "名称" line there takes the pointer and a
// real click from the field the panel drew first.
TEST_F(BoxMenusXvfb, SortMenuLineOverTheSearchFieldAnswersAClick) {
    auto cfg = dad::OrganizerConfig::load();
    cfg.sort_by = dad::SortBy::modified;
    ASSERT_TRUE(cfg.save());
    start_dock();
    start_box();
    ASSERT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "no tile";
    open_panel();
    ASSERT_LT(p_.w, 560) << "the narrow header's sort control";
    auto pixel = [&](int px, int py) {
        auto img = x().capture(dgui::IRect{px, py, 1, 1});
        return img ? img->at(0, 0) : dgui::Color{};
    };

    // The sort control: 26 wide, its right edge 128 from the panel's; the menu opens at
    // its left edge, 42 below the top, 188 wide.
    const float left = float(p_.w) - 128 - 26;
    OpenMenu om;
    om.x = left;
    om.y = 42;
    om.width = 188;
    const auto entries = sort_menu_entries(cfg);
    const dgui::Rect P = panel_points();
    const dgui::Rect M = menu_placement(om, P, menu_height(entries, true, P.height()));
    const auto tops = menu_line_tops(entries, M, true, 0);
    ASSERT_EQ(entries[0].label, "名称");
    // A point of the line inside the search field's band (55..85 below the top).
    const int lx = p_.x + int(M.x0 + 10), ly = p_.y + int(tops[0]) + 6;
    ASSERT_GT(ly - p_.y, 55);
    ASSERT_LT(ly - p_.y, 85);
    const dgui::Color under = pixel(lx, ly);
    click(p_.x + int(left) + 13, p_.y + 25);
    ASSERT_TRUE(wait_until([&] { return pixel(lx, ly) != under; }, kWaitMs)) << "no sort menu";
    const dgui::Color unhovered = pixel(lx, ly);

    // The pointer on the line: the line shows its hover, then a press and release choose it.
    run({"xdotool", "mousemove", std::to_string(lx), std::to_string(ly)});
    EXPECT_TRUE(wait_until([&] { return pixel(lx, ly) != unhovered; }, kWaitMs))
        << "the line over the search field is not hovered";
    click(lx, ly);
    EXPECT_TRUE(wait_until(
        [&] { return dad::OrganizerConfig::load().sort_by == dad::SortBy::name; }, kWaitMs));
}

}  // namespace
}  // namespace doz::box
