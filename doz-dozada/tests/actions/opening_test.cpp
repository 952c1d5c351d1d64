// Opening against real peers: a recorder registered as the default application for text,
// folders and https links in private XDG folders, a file manager of our own on a private
// session bus, and the staging folder in a private temporary folder.
//
// GIO reads the XDG variables once, so the private folders are set up before any test
// runs; the bus starts with them, and its own FileManager1 service is masked so that only
// the test's file manager answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "../support/test_support.hpp"
#include "actions/opening.hpp"
#include "clipboard/image.hpp"
#include "dtest/peers.hpp"
#include "dtest/recorder_desktop.hpp"
#include "dtest/temp_dir.hpp"

namespace doz::dozada {
namespace {

namespace fs = std::filesystem;
using dtest::lines_of;
using testing::eventually;
using testing::read_all;
using testing::write_file;

// Runs the opening, revealing and staging calls and checks both what they return and what reached
// another process. One environment, set up once for the whole program, provides the private
// folders, the recorder and the bus, and the tests reach them through g_desktop. A successful open
// shows as nullopt together with a line in the recorder's file, which the fixture deletes before
// each test so that counting starts from zero. The file manager is started only by the reveal test
// and is ended there or in the fixture's teardown.
class PrivateDesktop : public ::testing::Environment {
  public:
    void SetUp() override {
        tmp_.emplace("doz-opening");
        ASSERT_FALSE(tmp_->path().empty());
        root = tmp_->path();
        dtest::use_private_xdg(root, {"tmp", "files"});
        setenv("TMPDIR", (root / "tmp").c_str(), 1);

        // inode/directory is the type that folders have, and x-scheme-handler/https is how a
        // desktop names the handler of a link scheme. The returned path goes into the launcher's
        // Exec line below.
        const fs::path rec = dtest::install_recorder(
            root, recorded(), {"text/plain", "inode/directory", "x-scheme-handler/https"});
        // Opening this entry has to run its Exec line, not show the file as text: the recorder
        // then gets the word "launched", which the first test expects as a line of its own.
        write_file(files() / "launcher.desktop",
                   "[Desktop Entry]\nType=Application\nName=Launcher\n"
                   "Exec=" +
                       rec.string() + " launched\n");
        // An activation request for this name starts /bin/false, which exits without taking the
        // name. The file is written before the daemon starts, so it is there when the service
        // folders are first read.
        write_file(root / "data/dbus-1/services/file-manager.service",
                   "[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=/bin/false\n");

        // --nofork keeps the daemon in the spawned process itself, so killing bus_ ends it.
        // --print-address=1 sends the address to standard output, where it is read below, and
        // unix:dir= lets the daemon pick a socket name inside root.
        auto bus = win::ChildProcess::spawn(
            "/usr/bin/dbus-daemon", {"--session", "--nofork", "--nosyslog", "--print-address=1",
                                     "--address=unix:dir=" + root.string()});
        ASSERT_TRUE(bus) << bus.error().message();
        bus_.emplace(std::move(*bus));
        auto address = testing::first_line(*bus_, std::chrono::milliseconds(dtest::kWaitMs));
        ASSERT_TRUE(address);
        setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    }

    // The bus goes before the folder that holds its socket. bus_ is still empty if SetUp stopped
    // at an assertion before the spawn, hence the check.
    void TearDown() override {
        if (bus_)
            bus_->kill_and_wait();
        tmp_.reset();
    }

    fs::path recorded() const { return root / "opened.txt"; }
    fs::path files() const { return root / "files"; }

    // Empty until SetUp has run, so paths may be built from it inside tests but not during static
    // initialisation.
    fs::path root;

  private:
    // Optional because the environment object is built before main, while the folder is made only
    // in SetUp.
    std::optional<dtest::TempDir> tmp_;
    std::optional<win::ChildProcess> bus_;
};

// GoogleTest owns the environment and deletes it, so this pointer is only borrowed. Registering it
// in a static initialiser puts it in place before the tests are run.
PrivateDesktop* g_desktop =
    static_cast<PrivateDesktop*>(::testing::AddGlobalTestEnvironment(new PrivateDesktop));

class Opening : public ::testing::Test {
  protected:
    // Removing a file that does not exist is no error, so this also works before the recorder has
    // written anything.
    void SetUp() override { fs::remove(g_desktop->recorded()); }
    void TearDown() override {
        if (file_manager_)
            file_manager_->kill_and_wait();
    }

    fs::path files() const { return g_desktop->files(); }

    // Waits until the recorder wrote `n` lines; returns them sorted.
    std::vector<std::string> recorded(size_t n) const {
        // A timeout is not reported here: the lines found so far are returned, and the caller's
        // comparison fails and shows them. Surplus lines are returned too.
        eventually([&] { return lines_of(g_desktop->recorded()).size() >= n; },
                   std::chrono::milliseconds(dtest::kWaitMs));
        auto lines = lines_of(g_desktop->recorded());
        // The applications run as separate processes and may write in any order.
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // Starts the test's file manager and waits until it owns its name; its record file.
    fs::path start_file_manager() {
        fs::path record = g_desktop->root / "shown.txt";
        auto fm = win::ChildProcess::spawn(dtest::file_manager_peer(), {record.string()});
        // Expectations, not assertions, because the ASSERT macros need a function that returns
        // void.
        EXPECT_TRUE(fm) << fm.error().message();
        if (fm) {
            file_manager_.emplace(std::move(*fm));
            EXPECT_EQ(
                testing::first_line(*file_manager_, std::chrono::milliseconds(dtest::kWaitMs)),
                "READY");
        }
        return record;
    }

    // A member, so that TearDown ends the process even when a test stops early at a failed
    // assertion.
    std::optional<win::ChildProcess> file_manager_;
};

TEST_F(Opening, FilesFoldersLinksAndEntriesReachTheirApplications) {
    write_file(files() / "笔记 1.txt", "note\n");
    fs::create_directories(files() / "a dir");
    const std::string note = (files() / "笔记 1.txt").string();
    const std::string folder = (files() / "a dir").string();

    EXPECT_EQ(open_path_action(note), std::nullopt);
    EXPECT_EQ(open_path_action(folder), std::nullopt);
    EXPECT_EQ(open_path_action((files() / "launcher.desktop").string()), std::nullopt);
    EXPECT_EQ(open_link(PushAction::open_url("  HTTPS://example.invalid/x?q=1 ")), std::nullopt);
    EXPECT_EQ(open_link(PushAction::open_folder(folder)), std::nullopt);
    // Showing a panel gives no error and starts nothing, so these seven calls leave six lines.
    EXPECT_EQ(open_link(PushAction::show_panel("tasks")), std::nullopt);
    EXPECT_EQ(open_library_folder(files() / "a dir"), std::nullopt);
    // The link goes trimmed and otherwise as given.
    std::vector<std::string> want{folder,    folder, folder, note, "HTTPS://example.invalid/x?q=1",
                                  "launched"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(recorded(want.size()), want);
}

TEST_F(Opening, FailuresCarryTheirNumbersAndTexts) {
    // The length is given because the data begins with a zero byte, where a plain C string would
    // end. The bytes and the unknown extension keep the file from passing as text, which the
    // recorder would open.
    write_file(files() / "blob.doz-unknown", std::string("\x00\x01\x02\xff", 4));
    write_file(files() / "plain.txt", "x");
    const std::string missing = (files() / "gone.txt").string();
    const std::string in_missing = (files() / "no dir" / "gone.txt").string();
    const std::string unknown = (files() / "blob.doz-unknown").string();
    // A desktop entry whose program does not exist names no application.
    write_file(files() / "nameless.desktop", "[Desktop Entry]\nType=Application\nName=N\nExec=" +
                                                 (files() / "gone-program").string() + "\n");
    const std::string nameless = (files() / "nameless.desktop").string();
    struct Case {
        std::optional<std::string> got;
        std::string want;
    };
    // The number tells the causes apart: 2 when only the file is missing, 3 when its folder is
    // missing too, 31 when the file exists but no application can take it. All the calls run while
    // this array is built, before the first comparison.
    const Case cases[] = {
        {open_path_action(missing), "无法打开「" + missing + "」（ShellExecute 2）"},
        {open_path_action(in_missing), "无法打开「" + in_missing + "」（ShellExecute 3）"},
        {open_path_action(unknown), "无法打开「" + unknown + "」（ShellExecute 31）"},
        {open_path_action(nameless), "无法打开「" + nameless + "」（ShellExecute 31）"},
        {shell_execute_open(missing), "打开失败（ShellExecuteW 返回 2）"},
        {open_link(PushAction::open_url("ftp://example.invalid/x")), "链接仅支持 http/https"},
        {open_link(PushAction::open_url("https://")), "链接仅支持 http/https"},
        {open_link(PushAction::open_folder((files() / "plain.txt").string())),
         "目录不存在：" + (files() / "plain.txt").string()},
        {open_link(PushAction::open_folder(in_missing)), "目录不存在：" + in_missing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
    auto library = open_library_folder(files() / "no library");
    ASSERT_TRUE(library);
    EXPECT_TRUE(library->starts_with("打开收纳库失败：")) << *library;
    // Nothing was started for any of them.
    EXPECT_FALSE(fs::exists(g_desktop->recorded()));
}

TEST_F(Opening, RevealAsksTheFileManagerElseOpensTheFolder) {
    write_file(files() / "shown dir" / "item.txt", "x");
    fs::path record = start_file_manager();
    EXPECT_EQ(reveal_path_action((files() / "shown dir" / "item.txt").string()), std::nullopt);
    // Only the space is escaped by hand, so this holds as long as the path of the temporary folder
    // needs no escaping itself.
    std::string uri = "file://" + files().string() + "/shown%20dir/item.txt";
    EXPECT_TRUE(eventually([&] { return lines_of(record) == std::vector<std::string>{uri}; }))
        << read_all(record);

    // Without a file manager the folder holding the item opens; with neither, the text.
    file_manager_->kill_and_wait();
    // Emptied so that TearDown does not kill the same process again.
    file_manager_.reset();
    EXPECT_EQ(reveal_path_action((files() / "shown dir" / "gone.txt").string()), std::nullopt);
    // Exactly one line also shows that the first reveal, answered by the file manager, did not
    // open the folder as well.
    EXPECT_EQ(recorded(1), std::vector<std::string>{(files() / "shown dir").string()});
    auto neither = reveal_path_action((files() / "no dir" / "x.txt").string());
    ASSERT_TRUE(neither);
    EXPECT_TRUE(neither->starts_with("定位失败：")) << *neither;
}

TEST_F(Opening, ClipEntriesStageByTheirOwnImageFile) {
    const fs::path images = g_desktop->root / "images";
    const std::string png = *encode_png(RgbaImage{{1, 2, 3, 4}, 1, 1});
    write_file(images / "2.png", png);
    // A valid image one level above the images folder, so entry 4 fails because of its stored name
    // and not for want of a file.
    write_file(g_desktop->root / "elsewhere.png", png);
    auto entry = [](uint64_t id, ClipKind kind, std::string text,
                    std::optional<std::string> image) {
        ClipItem c;
        c.id = id;
        c.kind = kind;
        c.text = std::move(text);
        c.image = std::move(image);
        return c;
    };
    // Entry 5 has the name its id calls for but no file behind it, so it gets as far as the copy
    // and fails there, while 3 and 4 are turned down earlier with another text.
    const std::vector<ClipItem> clips{
        entry(1, ClipKind::text, "剪辑 text", std::nullopt),
        entry(2, ClipKind::image, "", "2.png"),
        entry(3, ClipKind::image, "", std::nullopt),
        entry(4, ClipKind::image, "", "../elsewhere.png"),
        entry(5, ClipKind::image, "", "5.png"),
    };
    // The time is handed in, which makes the file name predictable: 9:05:30 on 7 March becomes
    // "2025-03-07 09-05-30", padded with zeros.
    StagingStamp stamp;
    stamp.year = 2025, stamp.month = 3, stamp.day = 7;
    stamp.hour = 9, stamp.minute = 5, stamp.second = 30;

    auto staged_text = stage_clip_for_library(clips, images, 1, stamp);
    ASSERT_EQ(staged_text.outcome, ClipStaging::Outcome::staged) << staged_text.error;
    EXPECT_EQ(staged_text.path.filename(), "剪辑 2025-03-07 09-05-30.md");
    EXPECT_EQ(read_all(staged_text.path), "剪辑 text");
    auto staged_image = stage_clip_for_library(clips, images, 2, stamp);
    ASSERT_EQ(staged_image.outcome, ClipStaging::Outcome::staged) << staged_image.error;
    EXPECT_EQ(staged_image.path.extension(), ".png");
    EXPECT_TRUE(read_all(staged_image.path) == png);

    for (uint64_t id : {3, 4}) {
        auto s = stage_clip_for_library(clips, images, id, stamp);
        EXPECT_EQ(s.outcome, ClipStaging::Outcome::failed) << id;
        EXPECT_EQ(s.error, "图片文件不存在") << id;
    }
    auto s = stage_clip_for_library(clips, images, 5, stamp);
    EXPECT_EQ(s.outcome, ClipStaging::Outcome::failed);
    EXPECT_TRUE(s.error.starts_with("复制图片到暂存失败：")) << s.error;
    // An id that is not in the list has an outcome of its own, apart from an entry that exists but
    // cannot be staged.
    EXPECT_EQ(stage_clip_for_library(clips, images, 9, stamp).outcome,
              ClipStaging::Outcome::no_entry);
}

}  // namespace
}  // namespace doz::dozada
