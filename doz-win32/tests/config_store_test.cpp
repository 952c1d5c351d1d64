/*
 * Checks how configuration files are locked, written and protected from being overwritten. A save
 * takes the file's lock, may re-read the file, refuses if the file is marked read-only, and
 * otherwise writes a temporary file beside the target and renames it into place. Cases that need a
 * second process, a fresh counter or a sudden death run the store helper as a child and wait for
 * its line of output before going on. The fixture gives each test its own folder, but the
 * environment and the current folder belong to the whole process.
 */
#include "doz/config_store.hpp"

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"
#include "dtest/child_process.hpp"
#include "dtest/temp_dir.hpp"
#include "dtest/waits.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A fresh folder per test, also used as the runtime folder for lock files so tests
// never meet locks of another run.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty path would make the paths below relative, and the tests would then write into
        // the current folder.
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
        setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    }
    // A file that cannot be read gives the text "<missing>", so a comparison fails with a readable
    // message and a loop can test for absence.
    std::string read(const fs::path& p) {
        return doz::os::read_file(p, 64u << 20).value_or("<missing>");
    }
    void write(const fs::path& p, std::string_view text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    dtest::TempDir tmp_{"doz-store-test"};
    fs::path dir_;
};

// A child process running the store helper; killed on destruction.
dtest::Child spawn_helper(std::vector<std::string> args) {
    return dtest::Child::spawn(DOZ_STORE_HELPER, std::move(args));
}

TEST(ConfigKey, LockHashUsesTheStoresMultiplier) {
    EXPECT_EQ(doz::config_lock_hash("abc"), 0x1922bb190541574bULL);
    EXPECT_EQ(doz::config_lock_hash(""), 0xcbf29ce484222325ULL);
}

TEST_F(StoreTest, RelativeAndAbsoluteSpellingsShareKeyLockAndMark) {
    auto cwd = fs::current_path();
    fs::create_directories(dir_ / "Cfg");
    fs::current_path(dir_);
    std::string lower = (dir_ / "cfg" / "dozada.toml").string();
    // The key folds ASCII case over the whole absolute path, so the temporary folder's own name
    // has to be lowered here too, not just the last two parts.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fs::path relative = "Cfg/Dozada.TOML";
    EXPECT_EQ(doz::config_key(relative), lower);
    EXPECT_EQ(doz::config_lock_name(relative), doz::config_lock_name(lower));
    EXPECT_EQ(doz::config_lock_name(relative).rfind("Local\\doz-cfg-", 0), 0u);
    // The prefix has 14 characters and 16 more follow, as many as a 64-bit value takes in hex.
    EXPECT_EQ(doz::config_lock_name(relative).size(), 14u + 16u);
    doz::mark_read_only(relative);
    EXPECT_TRUE(doz::is_read_only(lower));
    doz::clear_read_only(lower);
    EXPECT_FALSE(doz::is_read_only(relative));
    // Only ASCII letters fold.
    EXPECT_NE(doz::config_key("/x/\xC3\x89.toml"), doz::config_key("/x/\xC3\xA9.toml"));
    // The current folder is shared by all tests of the process, and this test's own folder is
    // about to be deleted.
    fs::current_path(cwd);
}

TEST_F(StoreTest, LockIsReentrantForItsThreadAndExcludesOthers) {
    fs::path f = dir_ / "a.toml";
    auto outer = doz::lock_config(f);
    ASSERT_TRUE(outer);
    {
        // With no time to wait, this succeeds only if the thread that already holds the lock may
        // take it again at once.
        auto inner = doz::lock_config_for(f, 0ms);
        ASSERT_TRUE(inner) << inner.error().message();
    }
    // Still held by this thread after the inner release.
    std::thread([&] {
        auto other = doz::lock_config_for(f, 50ms);
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error().kind(), doz::ErrorKind::would_block);
        EXPECT_EQ(other.error().text(), doz::kLockBusyText);
    }).join();
}

TEST_F(StoreTest, SaveFailsWhileAnotherProcessHoldsTheLockAndLeavesTheFile) {
    fs::path f = dir_ / "dozada.toml";
    write(f, "version = 1\n");
    auto holder = spawn_helper({"hold", f.string(), "60000"});
    // The helper's line is the proof that the lock is held; saving before it arrives could win the
    // lock and fail the test by chance.
    ASSERT_EQ(holder.line(), "locked\n");
    auto start = std::chrono::steady_clock::now();
    auto saved = doz::save_config(f, {}, [] { return doz::Result<std::string>("version = 2\n"); });
    ASSERT_FALSE(saved);
    // The save keeps trying for about three seconds before it gives up; the bound is a little
    // lower to leave room for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
    EXPECT_EQ(saved.error().text(), "配置文件正被其他进程写入，请稍后重试");
    EXPECT_EQ(read(f), "version = 1\n");

    // A holder killed without releasing leaves a lock the next writer takes at once.
    kill(holder.pid, SIGKILL);
    // Reaping the child makes sure it is really gone, so that the attempt with a wait of 0 ms does
    // not race with its death.
    holder.wait();
    auto again = doz::lock_config_for(f, 0ms);
    EXPECT_TRUE(again) << again.error().message();
}

TEST_F(StoreTest, AtomicWriteUsesCountedTempNamesAndLeavesNone) {
    fs::path sub = dir_ / "new" / "deeper";
    fs::path target = sub / "box_ui.txt";
    fs::create_directories(sub);
    // The watch is set before the child starts, since temporary names live too briefly to be found
    // by listing the folder. Being non-blocking, the descriptor ends the read loop below with an
    // error once the queued events are used up, instead of hanging.
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, sub.c_str(), IN_CREATE), 0);
    auto child = spawn_helper({"write2", target.string()});
    ASSERT_TRUE(WIFEXITED(child.wait()));
    std::set<std::string> created;
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = ::read(in, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            if (ev->len)
                created.insert(ev->name);
            // Events vary in length: a fixed header is followed by ev->len bytes of padded name,
            // so the next one starts after both.
            p += sizeof(inotify_event) + ev->len;
        }
    }
    close(in);
    std::set<std::string> tmps;
    // Searching backwards from size - 5 skips the dot of ".tmp" and finds the one before the
    // counter: "box_ui.txt.123.0.tmp" gives ".0.tmp". The middle part differs from run to run and
    // is cut off.
    for (auto& name : created)
        if (name.ends_with(".tmp"))
            tmps.insert(name.substr(name.rfind('.', name.size() - 5)));
    // Two writes in a fresh process use counters 0 and 1. In this process earlier tests may
    // already have moved the counter on, which is why a child does the writing.
    EXPECT_EQ(tmps, (std::set<std::string>{".0.tmp", ".1.tmp"}));
    EXPECT_EQ(read(target), "second");
    for (auto& e : fs::directory_iterator(sub))
        EXPECT_EQ(e.path().filename(), "box_ui.txt");
}

TEST_F(StoreTest, AtomicWriteCreatesFoldersAndFailsCleanly) {
    fs::path target = dir_ / "a" / "b" / "c.json";
    ASSERT_TRUE(doz::atomic_write(target, "{}"));
    EXPECT_EQ(read(target), "{}");
    // A folder in the target's place: the replace fails, the temp file goes away.
    fs::path blocked = dir_ / "blocked";
    fs::create_directories(blocked / "inside");
    auto r = doz::atomic_write(blocked, "x");
    EXPECT_FALSE(r);
    for (auto& e : fs::directory_iterator(dir_))
        EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
}

TEST_F(StoreTest, TheHookBeforeTheReplaceSeesTheNewFileWrittenAndTheOldOneInPlace) {
    fs::path target = dir_ / "organizer.toml";
    write(target, "old");
    int runs = 0;
    // Runs between the writing of the temporary file and the rename, so both versions must be on
    // disk: "old" under the target's name and "new" in exactly one temporary file.
    auto check = [&] {
        ++runs;
        EXPECT_EQ(read(target), "old");
        std::vector<std::string> temps;
        for (auto& e : fs::directory_iterator(dir_))
            if (e.path().string().ends_with(".tmp"))
                temps.push_back(read(e.path()));
        EXPECT_EQ(temps, std::vector<std::string>{"new"});
    };
    ASSERT_TRUE(doz::save_config(
        target, {}, [] { return doz::Result<std::string>("new"); }, check));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(read(target), "new");
    // A save refused before it writes does not run it.
    doz::mark_read_only(target);
    EXPECT_FALSE(doz::save_config(
        target, {}, [] { return doz::Result<std::string>("x"); }, check));
    doz::clear_read_only(target);
    // Still 1 from the first save: the refusal came before the hook could run.
    EXPECT_EQ(runs, 1);
}

TEST_F(StoreTest, ModesOfNewAndReplacedFiles) {
    fs::path fresh = dir_ / "dozada_api_token.txt";
    ASSERT_TRUE(doz::atomic_write(fresh, "t"));
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    // A new file is private to its owner, whereas a replaced one, below, keeps the mode it had.
    // The rename puts a new file in place, so the old mode has to be carried over to it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    fs::path shared = dir_ / "organizer.toml";
    write(shared, "old");
    chmod(shared.c_str(), 0644);
    ASSERT_TRUE(doz::atomic_write(shared, "new"));
    ASSERT_EQ(stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    setenv("LOCALAPPDATA", (dir_ / "appdata").c_str(), 1);
    fs::path data = doz::os::data_dir();
    unsetenv("LOCALAPPDATA");
    EXPECT_EQ(data, dir_ / "appdata" / "doz");
    ASSERT_EQ(stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

doz::Result<std::string> serialize_ok() {
    return std::string("ok = true\n");
}

// Accepts one text only, so a test picks success or failure by what it writes to the file.
doz::Result<int> parse_int(std::string_view text) {
    if (text == "good\n")
        return 7;
    return doz::fail(doz::ErrorKind::invalid_data, "bad value");
}

TEST_F(StoreTest, ReadOnlyMarkFollowsParses) {
    fs::path f = dir_ / "search.toml";
    std::vector<std::string> lines;
    auto report = [&](const std::string& l) { lines.push_back(l); };

    write(f, "broken\n");
    // The value 1 is the default passed in; the parser's 7 would mean that the broken text had
    // been accepted.
    EXPECT_EQ(doz::load_config(f, "[doz-search]", 1, parse_int, report), 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[doz-search] parse " + f.string() +
                            " failed (bad value); using defaults (read-only)\n");
    EXPECT_TRUE(doz::is_read_only(f));
    auto refused = doz::save_config(f, {}, serialize_ok);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), doz::ErrorKind::invalid_data);
    EXPECT_EQ(refused.error().text(),
              f.string() + " 无法解析，已拒绝覆盖以免丢失配置；请修复或删除该文件后重启");
    EXPECT_EQ(read(f), "broken\n");

    // A merging writer re-reads under the lock: a repaired file is written.
    write(f, "good\n");
    // The second argument runs after the lock is taken and before the mark is checked. The file
    // now parses, so this load clears the mark and the save goes through; checking the mark first
    // would refuse a file that has been repaired.
    auto merged = doz::save_config(
        f, [&] { doz::load_config(f, "[doz-search]", 1, parse_int, report); }, serialize_ok);
    EXPECT_TRUE(merged);
    EXPECT_FALSE(doz::is_read_only(f));
    EXPECT_EQ(read(f), "ok = true\n");

    // A missing file leaves the mark as it was; twice marked, once cleared is clear.
    fs::path gone = dir_ / "gone.toml";
    doz::mark_read_only(gone);
    doz::mark_read_only(gone);
    // With no file there is nothing to parse, so the default 3 comes back and the mark is neither
    // set nor cleared.
    EXPECT_EQ(doz::load_config(gone, "[doz-search]", 3, parse_int, report), 3);
    EXPECT_TRUE(doz::is_read_only(gone));
    doz::clear_read_only(gone);
    EXPECT_FALSE(doz::is_read_only(gone));
}

TEST_F(StoreTest, UnreadableTextIsProtectedLikeAParseFailure) {
    fs::path f = dir_ / "dozada.toml";
    // The bytes FF and FE never occur in UTF-8, so the text is rejected before any parser sees it.
    write(f, "name = \"\xFF\xFE\"\n");
    auto text = doz::read_config_text(f);
    EXPECT_EQ(text.state, doz::ReadState::unreadable);
    EXPECT_TRUE(doz::is_read_only(f));
    EXPECT_FALSE(doz::save_config(f, {}, serialize_ok));
    EXPECT_EQ(read(f), "name = \"\xFF\xFE\"\n");
    EXPECT_EQ(doz::read_config_text(dir_ / "missing.toml").state, doz::ReadState::missing);
}

}  // namespace

namespace {

// Names come in directory order, which is unspecified; sort them before comparing.
std::vector<std::string> temp_files(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".tmp")
            out.push_back(e.path().filename().string());
    return out;
}

}  // namespace

TEST_F(StoreTest, SavesKilledMidWriteLeaveNothingAfterTheNextSave) {
    fs::path target = dir_ / "dozada_clipboard.json";
    // Another file's temporary and one of a process that still runs are not ours to take.
    write(dir_ / "other.json.1.0.tmp", "x");
    fs::path live = doz::atomic_temp_path(target, 7);  // this process: a save in progress
    write(live, "in progress");
    int left = 0;
    for (int i = 0; i < 50; ++i) {
        auto child = spawn_helper({"writeloop", target.string()});
        ASSERT_EQ(child.line(), "writing\n");
        // The delay runs from 1 to 7 ms, so that the kills land at different points of a write.
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 7));
        kill(child.pid, SIGKILL);
        child.wait();
        // The two files planted above are not counted. The figure only feeds the failure message,
        // since leftovers between saves are allowed.
        left = std::max<int>(left, static_cast<int>(temp_files(dir_).size()) - 2);
    }
    // This save clears what the dead helpers left for the same target. It must spare the temporary
    // file of a running process, which may be about to be renamed, and those that belong to
    // another target.
    ASSERT_TRUE(doz::atomic_write(target, "final"));
    EXPECT_EQ(read(target), "final");
    auto tmps = temp_files(dir_);
    std::sort(tmps.begin(), tmps.end());
    EXPECT_EQ(tmps, (std::vector<std::string>{live.filename().string(), "other.json.1.0.tmp"}))
        << "killed saves left " << left << " at most between saves";
}

TEST_F(StoreTest, WriteBetweenKillsKeepsTheOldOrTheNewFileWhole) {
    fs::path target = dir_ / "dozada_tasks.json";
    for (int i = 0; i < 20; ++i) {
        auto child = spawn_helper({"writeloop", target.string()});
        ASSERT_EQ(child.line(), "writing\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + i % 5));
        kill(child.pid, SIGKILL);
        child.wait();
        std::string text = read(target);
        // The helper was killed before its first rename, and no earlier round had finished one
        // either.
        if (text == "<missing>")
            continue;
        // The helper's texts are 1048576 bytes of a single letter, so a short file or a mix of
        // letters shows a write that was not atomic.
        ASSERT_EQ(text.size(), 1u << 20);
        EXPECT_TRUE(text == std::string(1 << 20, 'a') || text == std::string(1 << 20, 'b'));
    }
}

// Without XDG_RUNTIME_DIR the locks live in /tmp/doz-<uid>. When someone else made that
// folder first, the store refuses it and keeps working with a private folder under the
// data folder. Run as an ordinary user (nobody) in a child, since root owns everything.
TEST_F(StoreTest, SquattedTmpLockFolderFallsBackToTheDataFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    const uid_t user = 65534;
    const fs::path squat = "/tmp/doz-65534";
    if (fs::exists(squat))
        GTEST_SKIP() << squat << " already exists";
    ASSERT_TRUE(fs::create_directory(squat));  // owned by root: not the user's
    fs::path home = dir_ / "home";
    fs::create_directories(home);
    // The child loses root's rights, so it needs both folders as its own to get to its home and
    // create files there.
    ASSERT_EQ(::chown(dir_.c_str(), user, user), 0);
    ASSERT_EQ(::chown(home.c_str(), user, user), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // The group has to change first: once the user id is dropped, the process may no longer
        // change its group.
        if (setgid(user) != 0 || setuid(user) != 0)
            _exit(10);
        unsetenv("XDG_RUNTIME_DIR");
        setenv("LOCALAPPDATA", home.c_str(), 1);
        fs::path file = home / "doz" / "organizer.toml";
        auto saved = doz::save_config(file, {}, [] { return doz::Result<std::string>("x = 1\n"); });
        if (!saved)
            _exit(11);
        auto lock = doz::lock_config(file);
        if (!lock)
            _exit(12);
        std::error_code ec;
        // This folder exists only if the fallback was taken, so a save that somehow used the
        // squatted folder does not pass. Each _exit skips the cleanup inherited from the parent,
        // which would delete the temporary folder the parent still uses.
        if (!fs::is_directory(home / "doz" / "locks", ec))
            _exit(13);
        _exit(0);
    }
    const std::optional<int> code = dtest::wait_child(pid, dtest::kWaitMs);
    std::error_code ec;
    // Looked at before the removal. The folder is removed ahead of the first ASSERT, as a failing
    // one returns at once and the leftover folder would make later runs skip this test.
    bool squat_untouched = fs::is_empty(squat, ec);
    fs::remove_all(squat, ec);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << "10 setuid, 11 save, 12 lock, 13 no private lock folder, from 128 a "
                           "signal";
    EXPECT_TRUE(squat_untouched);
    EXPECT_EQ(read(home / "doz" / "organizer.toml"), "x = 1\n");
    EXPECT_EQ(fs::status(home / "doz" / "locks").permissions() & fs::perms::all,
              fs::perms::owner_all);
}
