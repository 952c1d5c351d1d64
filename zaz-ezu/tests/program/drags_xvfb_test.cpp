// The real box's drags on a private display with a window manager, a compositor, a 40 px
// dock and (for the desktop round trip) xfdesktop on a private session bus: a desktop icon
// dropped on a category tab, a row dragged out onto the desktop with its ghost, a
// category tab dragged past another, and a clicked tab remembered across a restart. Buttons are
// held well past the 90 ms a drop needs.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "box_program_fixture.hpp"
#include "dad/config.hpp"
#include "dad/paths.hpp"

namespace fs = std::filesystem;

namespace doz::box {
namespace {

// The tabs in strip order: 桌面 全部 最近, then the built-in categories.
enum TabIndex { kDocTab = 4, kImageTab = 5, kArchiveTab = 6 };

class BoxDragsXvfb : public test::BoxXvfbTest {
  protected:
    BoxDragsXvfb() : BoxXvfbTest("box-drags") {}

    void SetUp() override {
        BoxXvfbTest::SetUp();
        make_home();
        auto cfg = dad::OrganizerConfig::load();
        cfg.library_root = (dir() / "lib").string();
        cfg.acrylic = false;  // a flat background to find the tabs' labels on
        cfg.view_mode = dad::ViewMode::list;
        cfg.panel_width = 760;  // every tab in view, no overflow arrows
        ASSERT_TRUE(cfg.save());
    }

    void TearDown() override {
        stop_and_report({xfdesktop_, thunar_, bus_},
                        {"box.log", "appdata/doz/box_trace.log", "xfdesktop.log", "thunar.log"});
        BoxXvfbTest::TearDown();
    }

    // A session bus of our own and xfdesktop showing the desktop folder's icons.
    void start_desktop() {
        write_text(dir() / "cfg" / "xfce4" / "xfconf" / "xfce-perchannel-xml" / "xfce4-desktop.xml",
                   test::xfdesktop_channel_xml(2, true));
        // xfdesktop would activate a file manager; the test needs none.
        for (const char* name : {"org.xfce.FileManager", "org.freedesktop.FileManager1"})
            write_text(dir() / "data" / "dbus-1" / "services" / (std::string(name) + ".service"),
                       std::string("[D-BUS Service]\nName=") + name + "\nExec=/bin/false\n");
        start_bus();
        auto f = x().spawn({"xfdesktop"}, {}, dir() / "xfdesktop.log");
        ASSERT_TRUE(f) << f.error().message();
        xfdesktop_ = *f;
    }

    void start_bus() {
        const std::string bus = "unix:path=" + (dir() / "run" / "bus").string();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        auto b = x().spawn({"dbus-daemon", "--session", "--nofork", "--address=" + bus}, {},
                           dir() / "dbus.log");
        ASSERT_TRUE(b) << b.error().message();
        bus_ = *b;
        ASSERT_TRUE(wait_until([&] { return fs::exists(dir() / "run" / "bus"); }, kWaitMs));
    }

    void start_and_open() {
        start_dock();
        start_box();
        ASSERT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "no tile";
        host({"show"});
        ASSERT_TRUE(wait_until([&] { return panel().has_value(); }, kWaitMs)) << "no panel";
        p_ = *panel();
    }

    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        run(args);
    }
    // Moves from (x0, y0) to (x1, y1) in small steps.
    void move_in_steps(int x0, int y0, int x1, int y1) {
        constexpr int kSteps = 16;
        for (int i = 1; i <= kSteps; ++i)
            xdotool({"mousemove", std::to_string(x0 + (x1 - x0) * i / kSteps),
                     std::to_string(y0 + (y1 - y0) * i / kSteps), "sleep", "0.04"});
    }
    // Presses at (x0, y0) and moves to (x1, y1), the button held. The press stands still
    // long enough for a slow frame of a loaded box to see where it began.
    void press_and_move(int x0, int y0, int x1, int y1) {
        xdotool({"mousemove", std::to_string(x0), std::to_string(y0), "sleep", "0.15", "mousedown",
                 "1", "sleep", "0.3"});
        move_in_steps(x0, y0, x1, y1);
        xdotool({"sleep", "0.2"});
    }
    // Moves the pointer a pixel to and fro at (x, y) until `done` holds: each move is a
    // fresh motion for the window below, whatever motions it missed before.
    bool wiggle_until(int x, int y, const std::function<bool()>& done) {
        int n = 0;
        return wait_until(
            [&] {
                xdotool({"mousemove", std::to_string(x + n++ % 2), std::to_string(y)});
                return done();
            },
            kWaitMs / 2);
    }
    void release() {
        xdotool({"mousemove_relative", "--", "1", "0", "sleep", "0.15", "mouseup", "1", "sleep",
                 "0.1"});
    }

    // The centres (screen x) of the tab labels and the "+" along the strip, found as runs
    // of pixels that differ from the flat background, runs closer than a tab's padding
    // merged. The selected tab's fill counts as one run with its label.
    std::vector<int> tab_centres() {
        const dgui::IRect band{p_.x + 8, p_.y + 104, p_.w - 16, 14};
        auto img = x().capture(band);
        if (!img)
            return {};
        const dgui::Color bg = dgui::Color::rgb(251, 251, 252);
        auto ink = [&](int col) {
            for (int row = 0; row < img->height; ++row) {
                const dgui::Color c = img->at(col, row);
                if (std::abs(int(c.r) - bg.r) + std::abs(int(c.g) - bg.g) +
                        std::abs(int(c.b) - bg.b) >
                    30)
                    return true;
            }
            return false;
        };
        std::vector<int> out;
        int start = -1, last = -100;
        for (int col = 0; col < img->width; ++col) {
            if (!ink(col))
                continue;
            if (col - last > 10) {
                if (start >= 0)
                    out.push_back(band.x + (start + last) / 2);
                start = col;
            }
            last = col;
        }
        if (start >= 0)
            out.push_back(band.x + (start + last) / 2);
        return out;
    }
    // Waits until the strip shows the three pages, the seven categories and "+".
    std::vector<int> wait_tabs() {
        std::vector<int> t;
        wait_until(
            [&] {
                t = tab_centres();
                return t.size() == 11;
            },
            kWaitMs);
        return t;
    }
    int tab_y() const { return p_.y + 111; }
    // Files dragged over the tab centred at `cx` mark it as the drop's target: filled with
    // the accent colour. Looked at left of the label (12 px from the centre), where the
    // selected tab has only a faint fill and the dragged icon beside the pointer is not.
    bool tab_marked_for_drop(int cx) {
        auto img = x().capture(dgui::IRect{cx - 21, tab_y() - 5, 7, 10});
        if (!img)
            return false;
        int accent = 0;
        for (int i = 0; i < img->width * img->height; ++i)
            accent += img->at(i % img->width, i / img->width) == dgui::Color::rgb(14, 124, 126);
        return accent * 10 >= img->width * img->height * 9;
    }
    // The first row of the list.
    int row_x() const { return p_.x + 120; }
    int row_y() const { return p_.y + 132 + 3 + 17; }
    // The first row's icon and name are painted on the flat background.
    bool row_shown() {
        auto img = x().capture(dgui::IRect{p_.x + 16, row_y() - 8, 200, 16});
        if (!img)
            return false;
        const dgui::Color bg = dgui::Color::rgb(251, 251, 252);
        for (int i = 0; i < img->width * img->height; ++i) {
            const dgui::Color c = img->at(i % img->width, i / img->width);
            if (std::abs(int(c.r) - bg.r) + std::abs(int(c.g) - bg.g) + std::abs(int(c.b) - bg.b) >
                90)
                return true;
        }
        return false;
    }

    // xfdesktop saved the icon's row and column (it does so once its layout settled).
    bool icon_cell_saved(const std::string& name) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir() / "cfg" / "xfce4" / "desktop", ec))
            if (e.path().filename().string().starts_with("icons.screen") &&
                read_text(e.path()).find(name) != std::string::npos)
                return true;
        return false;
    }
    std::string client_list() {
        std::string out;
        x().run({"xprop", "-root", "_NET_CLIENT_LIST"}, &out);
        return out;
    }
    std::string wm_state(uint64_t w) {
        std::string out;
        x().run({"xprop", "-id", std::to_string(w), "_NET_WM_STATE"}, &out);
        return out;
    }
    bool override_redirect(uint64_t w) {
        std::string out;
        x().run({"xwininfo", "-id", std::to_string(w)}, &out);
        return out.find("Override Redirect State: yes") != std::string::npos;
    }
    std::vector<std::string> category_order() {
        std::vector<std::string> keys;
        for (const auto& c : dad::OrganizerConfig::load().categories)
            keys.push_back(c.key);
        return keys;
    }

    dgui::IRect p_;
    int xfdesktop_ = -1, thunar_ = -1, bus_ = -1;
};

std::string hex(uint64_t w) {
    std::ostringstream s;
    s << "0x" << std::hex << w;
    return s.str();
}

// An xfdesktop icon dragged onto the 「图片」 tab lands in the library with its record;
// the row then dragged out onto the desktop goes back to the desktop folder, its ghost
// mapped outside the window manager and off the taskbar while it follows the pointer.
TEST_F(BoxDragsXvfb, DesktopIconOntoACategoryTabAndTheRowBackOntoTheDesktop) {
    const fs::path on_desk = dir() / "home" / "Desktop" / "memo.txt";
    const fs::path in_lib = dir() / "lib" / "memo.txt";
    write_text(on_desk, "m");
    start_desktop();
    // The single icon stands in the first cell; painted once the root there has detail.
    const dgui::IRect icon{48, 24, 48, 48};
    ASSERT_TRUE(wait_until(
        [&] {
            auto img = x().capture(icon);
            if (!img)
                return false;
            for (int i = 1; i < img->width * img->height; ++i)
                if (img->at(i % img->width, i / img->width) != img->at(0, 0))
                    return true;
            return false;
        },
        kWaitMs))
        << "xfdesktop painted no icon";
    // Its layout is settled once it has saved the icon's cell.
    EXPECT_TRUE(wait_until([&] { return icon_cell_saved("memo.txt"); }, kWaitMs));
    start_and_open();

    // A loaded xfdesktop may take the first press for a click: the panel it closed opens
    // again and the drag goes again while nothing was collected.
    const fs::path trace = dir() / "appdata" / "doz" / "box_trace.log";
    bool collected = false;
    size_t attempt_start = 0;
    for (int attempt = 0; attempt < 3 && !collected; ++attempt) {
        attempt_start = read_text(trace).size();
        if (!panel()) {
            host({"show"});
            ASSERT_TRUE(wait_until([&] { return panel().has_value(); }, kWaitMs)) << "no panel";
            p_ = *panel();
        }
        std::vector<int> tabs = wait_tabs();
        ASSERT_EQ(tabs.size(), 11u);
        // xfdesktop drags an icon only when it saw the pointer over it before the press
        // (it lights the icon then) and a motion past its threshold before the pointer left
        // its window. A loaded xfdesktop skips motions it reads late, and takes such a press
        // for a rubber band: so the pointer rests on the icon until it is lit, and after the
        // press stays on the desktop until the drag has begun (its selection is owned).
        const auto unlit = x().capture(icon);
        ASSERT_TRUE(unlit);
        wiggle_until(72, 48, [&] {
            auto now = x().capture(icon);
            return now && now->rgb != unlit->rgb;
        });
        xdotool({"mousedown", "1"});
        wiggle_until(112, 88, [&] { return x().selection_owned("XdndSelection"); });
        move_in_steps(112, 88, tabs[kImageTab], tab_y());
        // A release before the box took the drag drops nothing: let go once the tab shows
        // it. A drag source tells the window under the pointer of its place when the
        // pointer moves, so the pointer keeps moving over the tab, as a hand does.
        wiggle_until(tabs[kImageTab], tab_y(),
                     [&] { return tab_marked_for_drop(tabs[kImageTab]); });
        release();
        collected = wait_until([&] { return fs::exists(in_lib); }, kWaitMs / 2);
    }
    ASSERT_TRUE(collected) << "not collected";
    // The press that carried the file was no click outside: the panel stayed open.
    EXPECT_EQ(read_text(trace).find("close_panel", attempt_start), std::string::npos);
    EXPECT_FALSE(fs::exists(on_desk));
    EXPECT_TRUE(wait_until(
        [&] {
            const auto o = dad::OrganizerConfig::load().overrides;
            auto it = o.find(dad::path_key(in_lib));
            return it != o.end() && it->second == "image";
        },
        kWaitMs))
        << read_text(dir() / "appdata" / "doz" / "organizer.toml");

    // The library's only item is the list's first row on whichever page shows.
    if (!panel()) {
        host({"show"});
        ASSERT_TRUE(wait_until([&] { return panel().has_value(); }, kWaitMs)) << "no panel";
    }
    p_ = *panel();
    // The list shows the row once the listing after the collect is in.
    ASSERT_TRUE(wait_until([&] { return row_shown(); }, kWaitMs)) << "no row";
    press_and_move(row_x(), row_y(), 900, 500);
    std::optional<uint64_t> ghost = x().wait_window("rariv-ghost", kWaitMs);
    ASSERT_TRUE(ghost.has_value()) << "no ghost mapped";
    // Outside the window manager, so never in the list the dock builds its buttons from,
    // and marked off the taskbar for any manager that would take it.
    EXPECT_TRUE(override_redirect(*ghost));
    EXPECT_EQ(client_list().find(hex(*ghost)), std::string::npos) << client_list();
    EXPECT_NE(wm_state(*ghost).find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos)
        << wm_state(*ghost);
    // The pointer stands at the ghost's centre.
    EXPECT_TRUE(wait_until(
        [&] {
            auto g = x().geometry(*ghost);
            return g && std::abs(g->x + g->w / 2 - 900) <= 4 &&
                   std::abs(g->y + g->h / 2 - 500) <= 4;
        },
        kWaitMs));
    release();
    EXPECT_TRUE(wait_until([&] { return fs::exists(on_desk); }, kWaitMs)) << "not put back";
    EXPECT_FALSE(fs::exists(in_lib));
    EXPECT_TRUE(wait_until([&] { return x().find_windows("rariv-ghost", true).empty(); }, kWaitMs));
}

// A row dragged out of the panel and let go over a Thunar folder window is dropped on
// that window, asked to move: the file arrives in the folder Thunar shows, not on the
// desktop, and the panel's list no longer holds it.
TEST_F(BoxDragsXvfb, ARowReleasedOverAFileManagerWindowMovesIntoItsFolder) {
    const fs::path in_lib = dir() / "lib" / "memo.txt";
    const fs::path folder = dir() / "dest";
    write_text(in_lib, "m");
    fs::create_directories(folder);
    start_bus();
    auto t = x().spawn({"Thunar", folder.string()}, {}, dir() / "thunar.log");
    ASSERT_TRUE(t) << t.error().message();
    thunar_ = *t;
    std::optional<uint64_t> fm = x().wait_window("dest - Thunar", kWaitMs);
    ASSERT_TRUE(fm) << "no Thunar window";
    // Left of the panel, which opens at the screen's right end.
    xdotool({"windowsize", std::to_string(*fm), "640", "480"});
    xdotool({"windowmove", std::to_string(*fm), "40", "60"});
    std::optional<dgui::IRect> g;
    ASSERT_TRUE(wait_until(
        [&] {
            g = x().geometry(*fm);
            return g && g->w == 640 && g->h == 480 && g->x >= 40 && g->x < 60;
        },
        kWaitMs));
    start_and_open();
    ASSERT_GT(p_.x, g->x + g->w) << "the panel covers the window";
    ASSERT_TRUE(wait_until([&] { return row_shown(); }, kWaitMs)) << "no row";

    const fs::path trace = dir() / "appdata" / "doz" / "box_trace.log";
    // Over the file view, right of the side pane.
    const int x1 = g->x + g->w * 2 / 3, y1 = g->y + g->h / 2;
    press_and_move(row_x(), row_y(), x1, y1);
    release();
    EXPECT_TRUE(wait_until([&] { return fs::exists(folder / "memo.txt"); }, kWaitMs))
        << "not moved into the folder";
    EXPECT_TRUE(wait_until([&] { return !fs::exists(in_lib); }, kWaitMs));
    EXPECT_FALSE(fs::exists(dir() / "home" / "Desktop" / "memo.txt")) << "put back instead";
    EXPECT_NE(read_text(trace).find("drop sent to window"), std::string::npos);
    EXPECT_TRUE(wait_until(
        [&] { return read_text(trace).find("drop outcome: moved") != std::string::npos; }, kWaitMs))
        << read_text(trace);
    // The list follows: the moved row is gone.
    EXPECT_TRUE(wait_until([&] { return !row_shown(); }, kWaitMs)) << "the row stayed";
}

// A row pressed and dragged out while the box stalls (stopped here) starts its drag from
// where it was pressed, though the box reads the press only once the pointer is far away;
// let go over the list again, the drag ends with the item where it was.
TEST_F(BoxDragsXvfb, ARowDraggedDuringAStallDragsFromWhereItWasPressed) {
    const fs::path item = dir() / "lib" / "a.txt";
    write_text(item, "a");
    start_and_open();
    ASSERT_TRUE(wait_until([&] { return row_shown(); }, kWaitMs)) << "no row";
    xdotool({"mousemove", std::to_string(row_x()), std::to_string(row_y()), "sleep", "0.15"});
    ASSERT_EQ(kill(box_, SIGSTOP), 0);
    xdotool({"mousedown", "1"});
    for (int i = 1; i <= 8; ++i)
        xdotool({"mousemove", std::to_string(row_x() + (900 - row_x()) * i / 8),
                 std::to_string(row_y() + (500 - row_y()) * i / 8)});
    ASSERT_EQ(kill(box_, SIGCONT), 0);
    EXPECT_TRUE(x().wait_window("rariv-ghost", kWaitMs).has_value()) << "no ghost mapped";
    xdotool({"mousemove", std::to_string(row_x()), std::to_string(row_y() + 60), "sleep", "0.15"});
    release();
    EXPECT_TRUE(wait_until([&] { return x().find_windows("rariv-ghost", true).empty(); }, kWaitMs));
    EXPECT_TRUE(fs::exists(item));
}

// 「文档」 dragged to the right of 「压缩」 moves after it in organizer.toml; 「其它」 stays last.
TEST_F(BoxDragsXvfb, CategoryTabDraggedPastAnotherReordersTheFile) {
    write_text(dir() / "lib" / "a.txt", "a");
    start_and_open();
    std::vector<int> tabs = wait_tabs();
    ASSERT_EQ(tabs.size(), 11u);
    ASSERT_EQ(category_order(), (std::vector<std::string>{"folder", "doc", "image", "archive",
                                                          "media", "app", "other"}));
    // While dragged, 「文档」 leaves its slot and the tabs after it close up by its pitch:
    // the pointer goes midway between where 「压缩」 and 「音视频」 then stand.
    const int pitch = tabs[kImageTab] - tabs[kDocTab];
    const int past = (tabs[kArchiveTab] + tabs[kArchiveTab + 1]) / 2 - pitch;
    press_and_move(tabs[kDocTab], tab_y(), past, tab_y());
    release();
    EXPECT_TRUE(wait_until(
        [&] {
            return category_order() == std::vector<std::string>{"folder", "image", "archive", "doc",
                                                                "media",  "app",   "other"};
        },
        kWaitMs))
        << read_text(dir() / "appdata" / "doz" / "organizer.toml");
}

// A tab chosen with a click is written to organizer.toml at once and is the tab the box
// opens on after a restart.
TEST_F(BoxDragsXvfb, ChosenTabIsOpenedAgainAfterARestart) {
    auto cfg = dad::OrganizerConfig::load();
    cfg.last_tab = "doc";
    ASSERT_TRUE(cfg.save());
    start_and_open();
    std::vector<int> tabs = wait_tabs();
    ASSERT_EQ(tabs.size(), 11u);
    // The selected tab's fill shows below its label; the pointer rests on the list.
    auto selected = [&](int tab) {
        auto img = x().capture(dgui::IRect{tabs[size_t(tab)], tab_y() + 10, 1, 1});
        if (!img)
            return false;
        const dgui::Color c = img->at(0, 0);
        return std::abs(int(c.r) - 251) + std::abs(int(c.g) - 251) + std::abs(int(c.b) - 252) > 30;
    };
    auto rest = [&] {
        xdotool({"mousemove", std::to_string(p_.x + p_.w / 2), std::to_string(p_.y + p_.h - 80),
                 "sleep", "0.1"});
    };
    rest();
    ASSERT_TRUE(wait_until([&] { return selected(kDocTab) && !selected(kImageTab); }, kWaitMs));

    xdotool({"mousemove", std::to_string(tabs[kImageTab]), std::to_string(tab_y()), "sleep", "0.15",
             "mousedown", "1", "sleep", "0.08", "mouseup", "1"});
    EXPECT_TRUE(
        wait_until([&] { return dad::OrganizerConfig::load().last_tab == "image"; }, kWaitMs))
        << read_text(dir() / "appdata" / "doz" / "organizer.toml");

    dtest::kill_child(box_);  // reaped once it has ended
    box_ = -1;
    start_box();
    ASSERT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "no tile";
    host({"show"});
    ASSERT_TRUE(wait_until([&] { return panel().has_value(); }, kWaitMs)) << "no panel";
    p_ = *panel();
    tabs = wait_tabs();
    ASSERT_EQ(tabs.size(), 11u);
    rest();
    EXPECT_TRUE(wait_until([&] { return selected(kImageTab) && !selected(kDocTab); }, kWaitMs));
    EXPECT_EQ(dad::OrganizerConfig::load().last_tab, "image");
}

}  // namespace
}  // namespace doz::box
