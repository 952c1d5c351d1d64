// The real box's commands on a private display with a window manager, a compositor and a
// 40 px dock: the tile's right click, the keys of the open panel handing an item to the
// default application and trashing, and the desktop icons a host hid coming back at
// start and on SIGTERM (xfdesktop and xfconfd on a private session bus).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "box_program_fixture.hpp"
#include "dad/config.hpp"
#include "dtest/peers.hpp"
#include "sys/desktop_icons.hpp"

namespace fs = std::filesystem;

namespace doz::box {
namespace {

class BoxActionsXvfb : public test::BoxXvfbTest {
  protected:
    BoxActionsXvfb() : BoxXvfbTest("box-actions") {}

    void SetUp() override {
        BoxXvfbTest::SetUp();
        make_home({{"BOX_RECORD", dir() / "record.txt"}});
        auto cfg = dad::OrganizerConfig::load();
        cfg.library_root = (dir() / "lib").string();
        cfg.confirm_delete = false;
        ASSERT_TRUE(cfg.save());
    }

    void TearDown() override {
        stop_and_report({xfdesktop_, bus_},
                        {"box.log", "appdata/doz/box_trace.log", "xfdesktop.log"});
        BoxXvfbTest::TearDown();
    }

    fs::path data() { return dir() / "appdata" / "doz"; }
    std::string trace() { return read_text(data() / "box_trace.log"); }
    bool traced(const std::string& s) { return trace().find(s) != std::string::npos; }

    void click(int x_, int y_, const char* button = "1") {
        run({"xdotool", "mousemove", std::to_string(x_), std::to_string(y_), "sleep", "0.05",
             "mousedown", button, "sleep", "0.08", "mouseup", button});
    }
    // The open panel's window; 0 when none is shown.
    uint64_t panel_window() {
        for (uint64_t w : x().find_windows("rariv", true))
            if (auto g = x().geometry(w); g && g->w > 200)
                return w;
        return 0;
    }
    bool focused(uint64_t w) {
        std::string out;
        return x().run({"xdotool", "getwindowfocus"}, &out) == 0 && out == std::to_string(w) + "\n";
    }
    // Opens the panel with the show signal and clicks into it, so its keys reach it; the
    // keys wait until the window manager gave it the focus.
    void open_and_focus() {
        host({"show"});
        ASSERT_TRUE(wait_until([&] { return panel().has_value(); }, kWaitMs)) << "no panel";
        const auto p = *panel();
        const uint64_t w = panel_window();
        click(p.x + p.w / 2, p.y + p.h - 60);
        ASSERT_TRUE(wait_until([&] { return focused(w); }, kWaitMs)) << "the panel has no focus";
    }
    // Held long enough for the 16 ms polling of a loaded box to see it.
    void key(const char* k) {
        run({"xdotool", "keydown", "--clearmodifiers", k, "sleep", "0.15", "keyup", k, "sleep",
             "0.1"});
    }

    int xfdesktop_ = -1, bus_ = -1;
};

TEST_F(BoxActionsXvfb, RightClickOnTheTileOpensThePinnedPanel) {
    start_dock();
    start_box();
    ASSERT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "no tile";
    click(1225, 1060, "3");
    EXPECT_TRUE(wait_until([&] { return traced("open_panel pinned=true"); }, kWaitMs));
    EXPECT_TRUE(wait_until([&] { return panel().has_value(); }, kWaitMs));
}

// A file dragged from the desktop folder onto the open panel goes into the library.
TEST_F(BoxActionsXvfb, FileDroppedOnThePanelMovesIntoTheLibrary) {
    const fs::path item = dir() / "home" / "Desktop" / "note one.txt";
    write_text(item, "n");
    start_dock();
    start_box();
    ASSERT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "no tile";
    host({"show"});
    ASSERT_TRUE(wait_until([&] { return panel().has_value(); }, kWaitMs)) << "no panel";
    const uint64_t id = panel_window();
    std::string out;
    const std::string uri = "file://" + fs::path(item).replace_filename("note%20one.txt").string();
    EXPECT_EQ(x().run({"sh", "-c",
                       std::string("/usr/bin/python3 '") + dtest::xdnd_drop_script() + "' --wait " +
                           std::to_string(kWaitMs / 1000) + " " + std::to_string(id) + " '" + uri +
                           "' 2>&1"},
                      &out),
              0)
        << out;
    EXPECT_TRUE(wait_until([&] { return fs::exists(dir() / "lib" / "note one.txt"); }, kWaitMs));
    EXPECT_FALSE(fs::exists(item));
}

// Enter hands the first item to the default application for text/plain; Ctrl+A and
// Delete without confirmation trash every item.
TEST_F(BoxActionsXvfb, EnterOpensAndDeleteTrashes) {
    write_text(dir() / "data" / "applications" / "box-recorder.desktop",
               std::string("[Desktop Entry]\nType=Application\nName=Recorder\nExec=sh ") +
                   BOX_SUPPORT_DIR + "/recorder.sh %f\nMimeType=text/plain;\n");
    write_text(dir() / "cfg" / "mimeapps.list",
               "[Default Applications]\ntext/plain=box-recorder.desktop\n");
    write_text(dir() / "lib" / "a.txt", "a");
    write_text(dir() / "lib" / "b.txt", "b");
    start_dock();
    start_box();
    ASSERT_TRUE(wait_until([&] { return tile_mapped(); }, kWaitMs)) << "no tile";

    open_and_focus();
    // The click that focuses the panel may still be on its way on a loaded machine: the
    // keys go again while nothing was opened.
    bool opened = false;
    for (int i = 0; i < 3 && !opened; ++i) {
        key("ctrl+a");
        key("Return");
        opened = wait_until([&] { return fs::exists(dir() / "record.txt"); }, kWaitMs / 3);
    }
    ASSERT_TRUE(opened) << "the recorder got nothing";
    EXPECT_NE(read_text(dir() / "record.txt").find("arg=" + (dir() / "lib" / "a.txt").string()),
              std::string::npos)
        << read_text(dir() / "record.txt");

    // Opening closed the panel (close_after_open); it opens again for the delete.
    ASSERT_TRUE(wait_until([&] { return !panel().has_value(); }, kWaitMs));
    open_and_focus();
    // As above, the keys go again while nothing was trashed.
    const fs::path trash = dir() / "data" / "Trash" / "files";
    bool trashed = false;
    for (int i = 0; i < 3 && !trashed; ++i) {
        key("ctrl+a");
        key("Delete");
        trashed =
            wait_until([&] { return fs::exists(trash / "a.txt") && fs::exists(trash / "b.txt"); },
                       kWaitMs / 3);
    }
    EXPECT_TRUE(trashed);
    EXPECT_FALSE(fs::exists(dir() / "lib" / "a.txt"));
}

// A host set the style to 0 and wrote the marker: the starting box brings the icons back;
// with a new marker, SIGTERM does so again on the way out.
TEST_F(BoxActionsXvfb, HiddenDesktopIconsComeBackAtStartAndOnSigterm) {
    write_text(dir() / "cfg" / "xfce4" / "xfconf" / "xfce-perchannel-xml" / "xfce4-desktop.xml",
               test::xfdesktop_channel_xml(0, false));
    const std::string bus = "unix:path=" + (dir() / "run" / "bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    auto b = x().spawn({"dbus-daemon", "--session", "--nofork", "--address=" + bus}, {},
                       dir() / "dbus.log");
    ASSERT_TRUE(b) << b.error().message();
    bus_ = *b;
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir() / "run" / "bus"); }, kWaitMs));
    auto f = x().spawn({"xfdesktop"}, {}, dir() / "xfdesktop.log");
    ASSERT_TRUE(f) << f.error().message();
    xfdesktop_ = *f;
    auto icons = DesktopIcons::create();
    ASSERT_TRUE(icons) << icons.error().message();
    ASSERT_TRUE(wait_until(
        [&] { return (*icons)->has_desktop_window() && (*icons)->style() == kIconsHidden; },
        kWaitMs));

    write_text(data() / "box_icons_owned", "1\n");
    start_dock();
    start_box();
    EXPECT_TRUE(wait_until(
        [&] { return traced("desktop icons restored by box (collection mode)"); }, kWaitMs));
    EXPECT_TRUE(wait_until([&] { return (*icons)->style() == kIconsShown; }, kWaitMs));
    // The start restore removes the marker after its trace line: a new one written before
    // that would go with it.
    ASSERT_TRUE(wait_until([&] { return !fs::exists(data() / "box_icons_owned"); }, kWaitMs));

    ASSERT_TRUE((*icons)->set_style(kIconsHidden));
    write_text(data() / "box_icons_owned", "1");
    ASSERT_EQ(::kill(box_, SIGTERM), 0);
    EXPECT_TRUE(dtest::wait_child(box_, kWaitMs).has_value());
    box_ = -1;
    EXPECT_TRUE(traced("desktop icons restored on exit"));
    EXPECT_TRUE(wait_until([&] { return (*icons)->style() == kIconsShown; }, kWaitMs));
    EXPECT_FALSE(fs::exists(data() / "box_icons_owned"));
}

}  // namespace
}  // namespace doz::box
