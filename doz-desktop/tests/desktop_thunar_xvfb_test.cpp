// The file manager calls against a session bus that can start nothing: while no program
// owns FileManager1 both calls fail with the bus's message, while Thunar owns it they
// open its windows, and once it quit they fail again.
//
// The private data folders hold no applications, so revealing has no folder to fall back
// to; Thunar itself is started with the system's data folders.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "ddesk/desktop.hpp"
#include "dtest/recorder_desktop.hpp"
#include "dtest/temp_dir.hpp"
#include "dtest/xsession.hpp"

namespace fs = std::filesystem;
using dtest::kWaitMs;
using dtest::wait_until;

namespace {

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

constexpr const char* kFileManager = "org.freedesktop.FileManager1";

// A private home and bus before GIO first asks for either.
class Session : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        root = tmp_.path();
        dtest::use_private_xdg(root, {"sysdata", "services"});
        // The window manager finds its theme in the system's data folders; without one it
        // ends while starting.
        auto s = dtest::XSession::start(root / "x", dtest::Compositor::none);
        ASSERT_TRUE(s) << s.error().message();
        x = std::move(*s);
        setenv("DISPLAY", x->display().c_str(), 1);
        setenv("XDG_DATA_DIRS", (root / "sysdata").c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "run/bus").string()).c_str(), 1);

        // The bus's only service folder is empty: no name can be activated.
        write_file(root / "bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                   "busconfig.dtd\">\n<busconfig><type>session</type><listen>unix:path=" +
                       (root / "run/bus").string() + "</listen><servicedir>" +
                       (root / "services").string() +
                       "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                       "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                       "</policy></busconfig>\n");
        auto pid =
            x->spawn({"dbus-daemon", "--nofork", "--config-file=" + (root / "bus.conf").string()},
                     {}, root / "dbus.log");
        ASSERT_TRUE(pid) << pid.error().message();
        bus_pid = *pid;
        ASSERT_TRUE(wait_until([&] { return fs::exists(root / "run/bus"); }, kWaitMs));
    }

    void TearDown() override { dtest::stop_thunar_bus_and_display(x, bus_pid); }

    bool file_manager_owned() const {
        std::string out;
        std::string name = "string:";
        name += kFileManager;
        x->run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                "org.freedesktop.DBus.NameHasOwner", name},
               &out);
        return out.find("boolean true") != std::string::npos;
    }

    dtest::TempDir tmp_{"doz-thunar", {.mode = 0755}};
    fs::path root;
    std::unique_ptr<dtest::XSession> x;
    int bus_pid = -1;
};

Session* g_session = static_cast<Session*>(::testing::AddGlobalTestEnvironment(new Session));

// Both calls fail, each with the bus's own message naming the missing service.
void expect_both_fail(const fs::path& item, const char* when) {
    auto shown = dgui::reveal_path(item.string());
    ASSERT_FALSE(shown) << when;
    EXPECT_NE(shown.error().text().find(kFileManager), std::string::npos)
        << when << ": " << shown.error().text();
    auto props = dgui::show_properties(item.string());
    ASSERT_FALSE(props) << when;
    EXPECT_NE(props.error().text().find(kFileManager), std::string::npos)
        << when << ": " << props.error().text();
    EXPECT_EQ(props.error().text().find("GDBus.Error"), std::string::npos) << props.error().text();
}

TEST(FileManagerCalls, FailWithoutAnOwnerOpenThunarsWindowsWhileItRuns) {
    ASSERT_TRUE(g_session->x);
    const auto& x = *g_session->x;
    const fs::path item = g_session->root / "files/项目 dir/note.txt";
    write_file(item, "n\n");

    ASSERT_FALSE(g_session->file_manager_owned());
    expect_both_fail(item, "before Thunar");
    EXPECT_TRUE(x.find_windows("项目 dir - Thunar", false).empty());

    auto thunar = x.spawn({"Thunar", "--daemon"}, {"XDG_DATA_DIRS=/usr/share"},
                          g_session->root / "thunar.log");
    ASSERT_TRUE(thunar) << thunar.error().message();
    ASSERT_TRUE(wait_until([] { return g_session->file_manager_owned(); }, kWaitMs));

    auto shown = dgui::reveal_path(item.string());
    ASSERT_TRUE(shown) << shown.error().message();
    EXPECT_TRUE(x.wait_window("项目 dir - Thunar", kWaitMs));
    auto props = dgui::show_properties(item.string());
    ASSERT_TRUE(props) << props.error().message();
    EXPECT_TRUE(x.wait_window("note.txt - Properties", kWaitMs));

    // Quitting takes its windows and the name with it; nothing starts it again.
    x.run({"Thunar", "--quit"});
    EXPECT_TRUE(wait_until([] { return !g_session->file_manager_owned(); }, kWaitMs));
    EXPECT_TRUE(dtest::wait_child(*thunar, kWaitMs).has_value());
    EXPECT_TRUE(
        wait_until([&] { return x.find_windows("项目 dir - Thunar", true).empty(); }, kWaitMs));
    expect_both_fail(item, "after Thunar quit");
}

}  // namespace
