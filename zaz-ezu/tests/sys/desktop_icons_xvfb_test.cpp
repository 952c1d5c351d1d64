// The desktop-icon layer against a real xfdesktop and xfconfd on a private display and
// session bus: a host hid the icons (style 0) and wrote the marker; the restore at start
// brings them back and the exit restore runs on a new marker.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "dtest/waits.hpp"
#include "dtest/xvfb_fixture.hpp"
#include "support/ops_env.hpp"
#include "sys/desktop_icons.hpp"

namespace fs = std::filesystem;

namespace doz::box {
namespace {

using dtest::read_text;
using dtest::write_text;

class DesktopIconsXvfb : public dtest::XvfbTest {
  protected:
    DesktopIconsXvfb() : XvfbTest("box-icons", dtest::Compositor::none) {}

    void SetUp() override {
        dtest::XvfbTest::SetUp();
        const fs::path d = dir();
        for (auto sub : {"home/Desktop", "cfg", "data", "cache", "run", "appdata/doz"})
            fs::create_directories(d / sub);
        fs::permissions(d / "run", fs::perms::owner_all);
        write_text(d / "home" / "Desktop" / "alpha.txt", "a");
        write_text(d / "cfg" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
        write_text(d / "cfg" / "xfce4" / "xfconf" / "xfce-perchannel-xml" / "xfce4-desktop.xml",
                   test::xfdesktop_channel_xml(0, true));
        // Set here so that the bus, its services and this process's GIO all see them.
        const std::vector<std::pair<const char*, fs::path>> vars = {
            {"HOME", d / "home"},           {"XDG_CONFIG_HOME", d / "cfg"},
            {"XDG_DATA_HOME", d / "data"},  {"XDG_CACHE_HOME", d / "cache"},
            {"XDG_RUNTIME_DIR", d / "run"}, {"LOCALAPPDATA", d / "appdata"},
        };
        for (const auto& [k, v] : vars)
            ::setenv(k, v.c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        const std::string bus = "unix:path=" + (d / "run" / "bus").string();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        auto b = x().spawn({"dbus-daemon", "--session", "--nofork", "--address=" + bus}, {},
                           d / "dbus.log");
        ASSERT_TRUE(b) << b.error().message();
        bus_pid_ = *b;
        ASSERT_TRUE(
            dtest::wait_until([&] { return fs::exists(d / "run" / "bus"); }, dtest::kWaitMs));
        auto f = x().spawn({"xfdesktop"}, {}, d / "xfdesktop.log");
        ASSERT_TRUE(f) << f.error().message();
        xfdesktop_pid_ = *f;
    }

    void TearDown() override {
        for (int pid : {xfdesktop_pid_, bus_pid_})
            dtest::kill_child(pid);
        dtest::XvfbTest::TearDown();
    }

    fs::path data_dir() { return dir() / "appdata" / "doz"; }

    int bus_pid_ = -1;
    int xfdesktop_pid_ = -1;
};

TEST_F(DesktopIconsXvfb, RestoresHiddenIconsAtStartAndOnExit) {
    auto icons = DesktopIcons::create();
    ASSERT_TRUE(icons) << icons.error().message();
    DesktopIcons& layer = **icons;
    ASSERT_TRUE(dtest::wait_until([&] { return layer.has_desktop_window(); }, dtest::kWaitMs))
        << read_text(dir() / "xfdesktop.log");
    ASSERT_TRUE(dtest::wait_until([&] { return layer.style() == kIconsHidden; }, dtest::kWaitMs));

    std::vector<std::string> trace;
    auto tracer = [&](std::string_view l) { trace.emplace_back(l); };
    write_text(data_dir() / "box_icons_owned", "1\n");
    restore_icons_at_start(layer, data_dir(), tracer);
    EXPECT_EQ(layer.style(), kIconsShown);
    EXPECT_FALSE(fs::exists(data_dir() / "box_icons_owned"));
    EXPECT_EQ(trace, std::vector<std::string>{kTraceRestoredAtStart});

    // Hidden again by the host, with a new marker: the exit restore shows them too.
    ASSERT_TRUE(layer.set_style(kIconsHidden));
    write_text(data_dir() / "box_icons_owned", "1");
    restore_icons_on_exit(layer, data_dir(), tracer);
    EXPECT_EQ(layer.style(), kIconsShown);
    EXPECT_FALSE(fs::exists(data_dir() / "box_icons_owned"));
    EXPECT_EQ(trace.back(), kTraceRestoredOnExit);
}

TEST_F(DesktopIconsXvfb, NoDesktopManagerGivesNoValue) {
    // Without xfdesktop the bus has no xfconfd (nothing activates it here).
    dtest::kill_child(xfdesktop_pid_);
    xfdesktop_pid_ = -1;
    dtest::kill_child(bus_pid_);
    fs::remove(dir() / "run" / "bus");
    const std::string bus = "unix:path=" + (dir() / "run" / "bus").string();
    auto b = x().spawn({"dbus-daemon", "--session", "--nofork", "--address=" + bus}, {},
                       dir() / "dbus2.log");
    ASSERT_TRUE(b);
    bus_pid_ = *b;
    // The socket file exists before the bus listens on it: wait until it answers.
    ASSERT_TRUE(dtest::wait_until(
        [&] {
            return x().run({"dbus-send", "--bus=" + bus, "--print-reply",
                            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.GetId"}) == 0;
        },
        dtest::kWaitMs));

    auto icons = DesktopIcons::create();
    ASSERT_TRUE(icons) << icons.error().message();
    EXPECT_EQ((*icons)->style(), std::nullopt);
    EXPECT_FALSE((*icons)->has_desktop_window());
    EXPECT_FALSE(icons_hidden(**icons));
}

}  // namespace
}  // namespace doz::box
