// Names that are not UTF-8 next to their look-alikes, through every box action against
// real peers: a recorder as the default application, a file manager of our own on a
// private session bus, the GIO trash in a private data folder. And the failures the box
// says: the file system's reason for a refused trash, records a full disk did not save.
//
// GIO reads the XDG variables once, so the private folders and the bus are set up before
// any test runs; the bus's own FileManager1 service is masked so that only ours answers.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "app/apply_action.hpp"
#include "app/drag_drop.hpp"
#include "app/edited_name.hpp"
#include "dad/paths.hpp"
#include "ddesk/desktop.hpp"
#include "dtest/peers.hpp"
#include "dtest/recorder_desktop.hpp"
#include "dtest/temp_dir.hpp"
#include "support/box_app_fixture.hpp"

extern char** environ;

// GIO's one-time records (see the operation tests); the box's leaks are still checked.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgio-2.0.so\nleak:__vasprintf_internal\n";
}

namespace doz::box {
namespace {

namespace fs = std::filesystem;
using dtest::lines_of;
using dtest::read_text;
using dtest::wait_until;
using dtest::write_text;

constexpr int kWaitMs = 20000;

int spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0 ? pid : -1;
}

class PrivateDesktop : public ::testing::Environment {
  public:
    void SetUp() override {
        tmp_.emplace("box-names");
        ASSERT_FALSE(tmp_->path().empty());
        root = tmp_->path();
        dtest::use_private_xdg(root);
        dtest::install_recorder(root, opened(), {"text/plain"});
        write_text(root / "data/dbus-1/services/file-manager.service",
                   "[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=/bin/false\n");
        const fs::path socket = root / "run/bus";
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
        bus = spawn({"dbus-daemon", "--session", "--nofork", "--nosyslog",
                     "--address=unix:path=" + socket.string()});
        ASSERT_GT(bus, 0);
        ASSERT_TRUE(wait_until([&] { return fs::exists(socket); }, kWaitMs));
        file_manager = spawn({dtest::file_manager_peer(), "--methods", shown().string()});
        ASSERT_GT(file_manager, 0);
        ASSERT_TRUE(wait_until(
            [&] {
                auto l = lines_of(shown());
                return !l.empty() && l.front() == "READY";
            },
            kWaitMs));
    }
    void TearDown() override {
        for (int pid : {file_manager, bus})
            dtest::kill_child(pid);  // reaped once it has ended
        tmp_.reset();
    }
    fs::path opened() const { return root / "opened.txt"; }
    fs::path shown() const { return root / "shown.txt"; }
    fs::path trash() const { return root / "data/Trash"; }

    std::optional<dtest::TempDir> tmp_;
    fs::path root;
    int bus = -1, file_manager = -1;
};

PrivateDesktop* g_desktop =
    static_cast<PrivateDesktop*>(::testing::AddGlobalTestEnvironment(new PrivateDesktop));

// A lone byte 0xFF and the replacement character's own bytes read the same on screen.
const std::string kRaw = "bad\xff.txt";
const std::string kLookAlike = "bad\xef\xbf\xbd.txt";

class NamesTest : public test::BoxAppTest {
  protected:
    void SetUp() override {
        make();
        app->services.shell = ItemShell::system();
        app->open_panel(true);
        app->window.origin = {0, 0};
        app->window.geometry = PanelGeometry{{}, {100, 100, 580, 620}, {}, false};
    }
    void TearDown() override {
        if (!mounted.empty())
            umount2(mounted.c_str(), MNT_DETACH);
    }
    std::string toast() const { return app->panel.toast ? app->panel.toast->text : std::string(); }
    // The last line a peer wrote.
    std::string last_line(const fs::path& record, size_t n) {
        EXPECT_TRUE(wait_until([&] { return lines_of(record).size() >= n; }, kWaitMs));
        auto l = lines_of(record);
        return l.empty() ? "" : l.back();
    }
    bool mount_tmpfs(const fs::path& at, const char* size) {
        fs::create_directories(at);
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, size) != 0)
            return false;
        mounted = at;
        return true;
    }

    fs::path mounted;
};

TEST_F(NamesTest, EachActionReachesTheItemByItsOwnBytes) {
    const fs::path raw = lib / kRaw, alike = lib / kLookAlike;
    const std::string uri = "file://" + lib.string() + "/bad%FF.txt";
    struct Case {
        const char* name;
        std::function<void()> run;
        std::function<void()> check;
    };
    size_t shown_lines = lines_of(g_desktop->shown()).size();
    const Case cases[] = {
        {"open", [&] { app->apply_action(act::Open{raw}); },
         [&] { EXPECT_EQ(last_line(g_desktop->opened(), 1), raw.native()); }},
        {"reveal", [&] { app->apply_action(act::Reveal{raw}); },
         [&] { EXPECT_EQ(last_line(g_desktop->shown(), ++shown_lines), "ShowItems\t" + uri); }},
        {"properties", [&] { app->apply_action(act::Properties{raw}); },
         [&] {
             EXPECT_EQ(last_line(g_desktop->shown(), ++shown_lines), "ShowItemProperties\t" + uri);
         }},
        {"trash", [&] { app->apply_action(act::Delete{{raw}}); },
         [&] {
             EXPECT_EQ(toast(), "已将 1 项移入回收站");
             EXPECT_FALSE(fs::exists(raw));
             EXPECT_EQ(read_text(g_desktop->trash() / "files" / kRaw), "raw");
             const std::string info =
                 read_text(g_desktop->trash() / "info" / (kRaw + ".trashinfo"));
             EXPECT_NE(info.find("/bad%FF.txt\n"), std::string::npos) << info;
         }},
        {"rename",
         [&] {
             app->apply_action(act::Rename{raw, "renamed.txt"});
         },
         [&] {
             EXPECT_EQ(toast(), "已重命名");
             EXPECT_EQ(read_text(lib / "renamed.txt"), "raw");
             EXPECT_FALSE(fs::exists(raw));
         }},
        {"rename the extension only",
         [&] {
             app->apply_action(act::Rename{raw, "bad\xef\xbf\xbd.md"});
         },
         [&] {
             EXPECT_EQ(toast(), "已重命名");
             EXPECT_EQ(read_text(lib / "bad\xff.md"), "raw");
             EXPECT_FALSE(fs::exists(lib / "bad\xef\xbf\xbd.md"));
         }},
        {"put back",
         [&] {
             app->apply_action(act::PutBackAt{std::nullopt, {raw}});
             settle_batch();
         },
         [&] {
             EXPECT_EQ(toast(), "已放回桌面 1 项");
             EXPECT_EQ(read_text(desk / kRaw), "raw");
         }},
        {"drag out",
         [&] {
             start_item_drag(*app, raw, "");
             {
                 std::lock_guard lock(app->drags.ghost->mu);
                 EXPECT_EQ(app->drags.ghost->label, "bad\xef\xbf\xbd.txt");
             }
             port.now_ms += 120;
             port.input.pointer_px = dgui::IPoint{900, 300};
             end_item_drag_if_released(*app, false);
             settle_batch();
         },
         [&] { EXPECT_EQ(read_text(desk / kRaw), "raw"); }},
        {"copy path", [&] { app->apply_action(act::CopyPath{raw.string()}); },
         [&] {
             EXPECT_EQ(toast(), kCopyNotText);
             EXPECT_TRUE(port.clipboard.empty());
             // The look-alike is text and is copied as it is.
             app->apply_action(act::CopyPath{alike.string()});
             EXPECT_EQ(toast(), "已复制");
             EXPECT_EQ(port.clipboard, std::vector<std::string>{alike.string()});
         }},
        {"rename dialog", [&] { app->apply_action(act::BeginRename{raw}); },
         [&] {
             ASSERT_TRUE(app->panel.dialog &&
                         std::holds_alternative<dlg::Rename>(*app->panel.dialog));
             EXPECT_EQ(std::get<dlg::Rename>(*app->panel.dialog).name, "bad\xef\xbf\xbd.txt");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(g_desktop->opened());
        for (const auto& d : {lib, desk}) {
            fs::remove_all(d);
            fs::create_directories(d);
        }
        write_text(raw, "raw");
        write_text(alike, "alike");
        port.clipboard.clear();
        app->open_panel(true);
        app->reload_items();
        app->panel.toast.reset();
        // Two items that look the same are two rows and two selected paths.
        app->model.select_all();
        ASSERT_EQ(app->model.selection.size(), 2u);
        app->model.selection.clear();

        c.run();
        c.check();
        EXPECT_EQ(read_text(alike), "alike");
    }
}

// A name edited as text keeps its own bytes where the edit left it as it was.
TEST(EditedName, UneditedPartsKeepTheNamesBytes) {
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        std::string original, edited, bytes;
    } cases[] = {
        {"bad\xff.txt", "bad" + fffd + ".md", "bad\xff.md"},    // the extension
        {"bad\xff.txt", "new" + fffd + ".txt", "new\xff.txt"},  // the start
        {"bad\xff.txt", "bad" + fffd + ".txt", "bad\xff.txt"},  // nothing
        {"bad\xff.txt", "good.txt", "good.txt"},                // the bad run itself
        {"a\xe2\x82"
         "b\xfe\xfe",
         "a" + fffd + "B" + fffd + fffd,
         "a\xe2\x82"
         "B\xfe\xfe"},
        {"\xff\xff", fffd, "\xff"},                // one of two runs deleted
        {"报告.txt", "报告 1.txt", "报告 1.txt"},  // valid names: as typed
        {"aaa", "aa", "aa"},
        {"", "x", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(edited_name_bytes(c.original, c.edited), c.bytes) << c.edited;
}

TEST_F(NamesTest, ARefusedTrashGivesTheFileSystemsReason) {
    const fs::path mnt = dir / "mnt";
    if (!mount_tmpfs(mnt, "size=1m"))
        GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(errno);
    write_text(mnt / "keep.txt", "stay");

    app->apply_action(act::Delete{{mnt / "keep.txt"}});
    ASSERT_TRUE(fs::exists(mnt / "keep.txt"));
    auto gio = dgui::trash_path((mnt / "keep.txt").string());
    ASSERT_FALSE(gio);
    EXPECT_EQ(toast(), "删除失败：" + gio.error().message());
}

TEST_F(NamesTest, RecordsAFullDiskDidNotSaveAreSaid) {
    write_text(desk / "song.mp3", "x");
    app->reload_items();
    const std::string before = read_text(data / "organizer.toml");
    // The data folder becomes a tmpfs with no room left.
    if (!mount_tmpfs(data, "size=64k"))
        GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(errno);
    if (!before.empty())
        write_text(data / "organizer.toml", before);
    {
        std::ofstream fill(data / "fill", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), std::streamsize(block.size())) && fill.flush()) {
        }
    }

    app->apply_action(act::CollectIntoCategory{{desk / "song.mp3"}, "media"});
    settle_batch();
    EXPECT_TRUE(fs::exists(lib / "song.mp3"));
    const std::string said = toast();
    EXPECT_EQ(said.rfind("已收纳 1 项到收纳库「音视频」，但记录未能保存：", 0), 0u) << said;
    EXPECT_EQ(read_text(data / "organizer.toml").find("song.mp3"), std::string::npos);

    // With room again the record goes out with the next save.
    fs::remove(data / "fill");
    app->apply_action(act::ClearManualCategory{{}});
    EXPECT_EQ(toast(), "已恢复 0 项的自动分类");
    EXPECT_NE(read_text(data / "organizer.toml").find("song.mp3"), std::string::npos);
}

}  // namespace
}  // namespace doz::box
