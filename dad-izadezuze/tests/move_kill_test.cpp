// Moves across volumes killed at many points: afterwards every item is complete at its
// source or at its destination, nothing under a real name is a part of an item, and the
// next start removes the temporary names.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "dad/listing.hpp"
#include "dad/move.hpp"
#include "fixture.hpp"

namespace {
namespace fs = std::filesystem;
using dad_test::Child;
using dad_test::read_file;
using dad_test::write_file;

constexpr std::string_view kTempTag = ".doz-move-";

uint64_t fnv(uint64_t h, std::string_view bytes) {
    for (unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// The content hash of a file, or of a folder's whole tree (names and contents).
uint64_t hash_item(const fs::path& p) {
    uint64_t h = 14695981039346656037ull;
    if (!fs::is_directory(fs::symlink_status(p)))
        return fnv(h, read_file(p));
    std::vector<fs::path> all;
    for (const auto& e : fs::recursive_directory_iterator(p))
        all.push_back(e.path());
    std::sort(all.begin(), all.end());
    for (const fs::path& e : all) {
        h = fnv(h, fs::relative(e, p).string());
        h = fnv(h, fs::is_directory(e) ? std::string("/") : read_file(e));
    }
    return h;
}

// Regular files anywhere below `dir`, temporary names included: how far a copy came.
size_t files_below(const fs::path& dir) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec))
            ++n;
    return n;
}

struct Tally {
    int kills = 0;      // runs killed before they ended
    int runs = 0;       // runs in all
    int items = 0;      // items checked
    int torn = 0;       // a real name holding anything but a whole item
    int lost = 0;       // an item complete nowhere
    int twice = 0;      // an item complete at both ends
    int leftovers = 0;  // temporary names the next start removed
};

class MoveKillTest : public dad_test::OrganizerTest {
  protected:
    // A tmpfs of the test's own (CI runs as root); /dev/shm would be refused as a system
    // folder.
    void SetUp() override {
        OrganizerTest::SetUp();
        shm_ = root_ / "vol";
        fs::create_directories(shm_);
        if (::mount("tmpfs", shm_.c_str(), "tmpfs", 0, "size=64m") != 0) {
            const int err = errno;
            shm_.clear();
            GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << std::strerror(err) << ")";
        }
    }
    void TearDown() override {
        if (!shm_.empty())
            ::umount2(shm_.c_str(), MNT_DETACH);
        OrganizerTest::TearDown();
    }

    // Three large files, an empty one and two folders of smaller files in `dir`; their
    // names and hashes. Content differs per item, so a hash names one item.
    std::map<std::string, uint64_t> make_items(const fs::path& dir) {
        std::mt19937_64 rng(7);
        auto bytes = [&](size_t n) {
            std::string s(n, '\0');
            for (char& c : s)
                c = char(rng());
            return s;
        };
        fs::create_directories(dir);
        for (int i = 1; i <= 3; ++i)
            write_file(dir / ("big" + std::to_string(i) + ".bin"), bytes(1 << 20));
        write_file(dir / "empty.dat", "");
        for (const char* folder : {"photos", "project"}) {
            fs::create_directories(dir / folder / "sub");
            for (int i = 0; i < 8; ++i)
                write_file(dir / folder / (i % 2 ? "sub" : ".") / ("f" + std::to_string(i)),
                           bytes(48 << 10));
        }
        std::map<std::string, uint64_t> items;
        for (const auto& e : fs::directory_iterator(dir))
            items[e.path().filename().string()] = hash_item(e.path());
        return items;
    }

    // Checks both ends after a run against the items' hashes. Before the sweep a complete
    // copy under a temporary name counts (the next start gives it its name); afterwards
    // only real names count, and an item complete at both ends is tallied.
    void check(const fs::path& from, const fs::path& to,
               const std::map<std::string, uint64_t>& items, Tally& t, bool swept) {
        std::map<uint64_t, int> found;  // hash -> ends where it is complete
        for (const fs::path& dir : {from, to}) {
            std::set<uint64_t> here;
            for (const auto& e : fs::directory_iterator(dir)) {
                const std::string name = e.path().filename().string();
                if (!swept && name.starts_with(kTempTag)) {
                    const uint64_t h = hash_item(e.path());
                    for (const auto& [item, hash] : items)
                        if (hash == h)
                            here.insert(h);
                    continue;
                }
                if (name.starts_with("."))
                    continue;
                const uint64_t h = hash_item(e.path());
                bool whole = false;
                for (const auto& [item, hash] : items)
                    whole = whole || hash == h;
                if (!whole) {
                    ++t.torn;
                    ADD_FAILURE() << "torn: " << e.path();
                    continue;
                }
                here.insert(h);
            }
            for (uint64_t h : here)
                ++found[h];
        }
        for (const auto& [item, hash] : items) {
            ++t.items;
            if (!found.contains(hash)) {
                ++t.lost;
                ADD_FAILURE() << "lost: " << item;
            } else if (swept && found[hash] > 1) {
                ++t.twice;
                ADD_FAILURE() << "at both ends: " << item;
            }
        }
    }

    // Runs the helper and kills it once `to` holds `files` regular files (or it ended),
    // then checks, sweeps as the next start does, and checks again.
    void run_and_kill(const std::vector<std::string>& args, const fs::path& from,
                      const fs::path& to, const std::map<std::string, uint64_t>& items,
                      size_t files, Tally& t) {
        const size_t before = files_below(to);
        Child child = Child::spawn(DAD_MOVE_KILL_HELPER, args);
        bool ended = false;
        while (!ended && files_below(to) < before + files) {
            int st = 0;
            ended = ::waitpid(child.pid, &st, WNOHANG) == child.pid;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (ended) {
            child.pid = -1;
        } else {
            ::kill(child.pid, SIGKILL);
            child.wait();
            ++t.kills;
        }
        ++t.runs;
        check(from, to, items, t, false);
        Child sweep = Child::spawn(DAD_MOVE_KILL_HELPER, {"sweep", from.string(), to.string()});
        const std::string line = sweep.line();
        sweep.wait();
        unsigned swept = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "swept %u", &swept), 1) << line;
        t.leftovers += int(swept);
        for (const fs::path& dir : {from, to}) {
            for (const auto& e : fs::directory_iterator(dir))
                EXPECT_FALSE(e.path().filename().string().starts_with(kTempTag))
                    << "left after the sweep: " << e.path();
            for (const auto& e : dad::read_dir_entries(dir))
                EXPECT_FALSE(e.name.starts_with(".")) << "listed: " << e.path;
        }
        check(from, to, items, t, true);
    }

    fs::path shm_;
};

void report(const char* what, const Tally& t) {
    std::printf(
        "%s: runs %d, kills %d, items checked %d, torn %d, lost %d, complete at both "
        "ends %d, temporary names swept %d\n",
        what, t.runs, t.kills, t.items, t.torn, t.lost, t.twice, t.leftovers);
}

// Collecting from the desktop (tmpfs) into the library (disk), killed after each number
// of files the copies have begun.
TEST_F(MoveKillTest, KilledCollectLeavesEveryItemWholeAtOneEnd) {
    const fs::path desktop = shm_ / "Desktop";
    const fs::path lib = root_ / "lib";
    Tally t;
    for (size_t k = 1; k <= 20; ++k) {
        std::error_code ec;
        fs::remove_all(desktop, ec);
        fs::remove_all(lib, ec);
        const auto items = make_items(desktop);
        fs::create_directories(lib);
        std::vector<std::string> args = {"collect", desktop.string(), lib.string()};
        for (const auto& [name, hash] : items)
            args.push_back((desktop / name).string());
        run_and_kill(args, desktop, lib, items, k, t);
        if (HasFatalFailure())
            return;
    }
    report("collect", t);
    EXPECT_EQ(t.torn, 0);
    EXPECT_EQ(t.lost, 0);
    EXPECT_EQ(t.twice, 0);
}

// Putting back from the library (disk) onto the desktop (tmpfs), killed the same way.
TEST_F(MoveKillTest, KilledPutBackLeavesEveryItemWholeAtOneEnd) {
    const fs::path desktop = shm_ / "Desktop";
    const fs::path lib = root_ / "lib";
    Tally t;
    for (size_t k = 1; k <= 20; ++k) {
        std::error_code ec;
        fs::remove_all(desktop, ec);
        fs::remove_all(lib, ec);
        const auto items = make_items(lib);
        fs::create_directories(desktop);
        std::vector<std::string> args = {"putback", desktop.string()};
        for (const auto& [name, hash] : items)
            args.push_back((lib / name).string());
        run_and_kill(args, lib, desktop, items, k, t);
        if (HasFatalFailure())
            return;
    }
    report("put back", t);
    EXPECT_EQ(t.torn, 0);
    EXPECT_EQ(t.lost, 0);
    EXPECT_EQ(t.twice, 0);
}

// The path of a program found on PATH, or empty.
std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
    return {};
}

// A small batch across volumes killed at each system call that changes the file system:
// strace stops the helper at the n-th call of one of them, for every call the
// uninterrupted run makes. After the next start's sweep each item is complete at exactly
// one end.
TEST_F(MoveKillTest, KillAtEachSystemCallLeavesEachItemAtOneEnd) {
    const std::string strace = find_program("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed";
    const std::string calls =
        "openat,mkdir,mkdirat,rename,renameat,renameat2,unlink,unlinkat,rmdir,write,fsync,"
        "fdatasync,syncfs,sendfile,copy_file_range,fchmod,utimensat";
    const fs::path desktop = shm_ / "Desktop";
    const fs::path lib = root_ / "lib";
    auto make_small = [](const fs::path& dir) {
        fs::create_directories(dir / "folder" / "sub");
        write_file(dir / "a.txt", std::string(3000, 'a'));
        write_file(dir / "empty.dat", "");
        write_file(dir / "folder" / "f1", std::string(2000, 'f'));
        write_file(dir / "folder" / "sub" / "f2", std::string(1000, 's'));
        std::map<std::string, uint64_t> items;
        for (const auto& e : fs::directory_iterator(dir))
            items[e.path().filename().string()] = hash_item(e.path());
        return items;
    };
    for (const bool collect : {true, false}) {
        const fs::path& from = collect ? desktop : lib;
        const fs::path& to = collect ? lib : desktop;
        auto reset = [&] {
            std::error_code ec;
            fs::remove_all(desktop, ec);
            fs::remove_all(lib, ec);
            fs::create_directories(to);
            return make_small(from);
        };
        auto traced = [&](const std::vector<std::string>& options) {
            std::vector<std::string> args = options;
            // The leak checker of a sanitized helper refuses to run under a tracer.
            const char* asan = std::getenv("ASAN_OPTIONS");
            args.insert(args.end(), {"-E", std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                               (asan && *asan ? ":" : "") + "detect_leaks=0"});
            args.push_back(DAD_MOVE_KILL_HELPER);
            if (collect)
                args.insert(args.end(), {"collect", desktop.string(), lib.string()});
            else
                args.insert(args.end(), {"putback", desktop.string()});
            for (const auto& e : fs::directory_iterator(from))
                args.push_back(e.path().string());
            Child child = Child::spawn(strace, args);
            return child.wait();
        };
        // The uninterrupted run: how often it makes each call.
        reset();
        const fs::path log = root_ / "calls.log";
        const int full = traced({"-qq", "-o", log.string(), "-e", "trace=" + calls});
        // A kill at a call that only reads leaves what a kill at the next call that
        // writes leaves, so the steps are the calls that write: every one of them but
        // the openat calls that open only to read.
        std::map<std::string, std::vector<int>> made;  // call -> its steps (1 is the first)
        std::map<std::string, int> seen;
        std::istringstream lines(read_file(log));
        for (std::string line; std::getline(lines, line);) {
            const size_t paren = line.find('(');
            if (paren == std::string::npos)
                continue;
            const std::string call = line.substr(0, paren);
            const int n = ++seen[call];
            if (call != "openat" || line.find("O_CREAT") != std::string::npos ||
                line.find("O_WRONLY") != std::string::npos ||
                line.find("O_RDWR") != std::string::npos)
                made[call].push_back(n);
        }
        if (!WIFEXITED(full) || WEXITSTATUS(full) != 0 || made.empty())
            GTEST_SKIP() << "strace cannot trace here (status " << full << ")";
        Tally t;
        int faults = 0;
        for (const auto& [call, steps] : made) {
            for (const int n : steps) {
                const auto items = reset();
                const int st = traced({"-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                                       fmt::format("inject={}:signal=SIGKILL:when={}", call, n)});
                ++t.runs;
                if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL)
                    ++t.kills;
                check(from, to, items, t, false);
                Child sweep =
                    Child::spawn(DAD_MOVE_KILL_HELPER, {"sweep", from.string(), to.string()});
                unsigned swept = 0;
                const std::string line = sweep.line();
                sweep.wait();
                ASSERT_EQ(std::sscanf(line.c_str(), "swept %u", &swept), 1) << line;
                t.leftovers += int(swept);
                check(from, to, items, t, true);
                if (const int bad = t.torn + t.lost + t.twice; bad > faults) {
                    faults = bad;
                    ADD_FAILURE() << "killed at " << call << " call " << n;
                }
            }
        }
        report(collect ? "collect, a kill at each call" : "put back, a kill at each call", t);
        EXPECT_GT(t.kills, 0);
        EXPECT_EQ(t.torn, 0);
        EXPECT_EQ(t.lost, 0);
        EXPECT_EQ(t.twice, 0);
    }
}

// A name of a process still running is a move in progress and stays; a name made by
// nobody of ours stays too.
TEST_F(MoveKillTest, SweepRemovesOnlyLeftoversOfEndedProcesses) {
    const fs::path dir = root_ / "lib";
    fs::create_directories(dir / ".doz-move-1-0123456789abcdef");  // init never ends
    Child dead = Child::spawn("/bin/true", {});
    const pid_t gone = dead.pid;
    dead.wait();
    const std::string left = ".doz-move-" + std::to_string(gone) + "-00000000000000ff";
    fs::create_directories(dir / left / "sub");
    write_file(dir / left / "sub" / "part.bin", "part");
    for (const char* other : {".doz-move-x-0123456789abcdef", ".doz-move-99-short", "item.txt",
                              ".doz-moved-1-0123456789abcdef"})
        write_file(dir / other, "keep");
    EXPECT_EQ(dad::sweep_move_leftovers(dir), 1u);
    EXPECT_FALSE(fs::exists(dir / left));
    EXPECT_TRUE(fs::exists(dir / ".doz-move-1-0123456789abcdef"));
    for (const char* other : {".doz-move-x-0123456789abcdef", ".doz-move-99-short", "item.txt",
                              ".doz-moved-1-0123456789abcdef"})
        EXPECT_EQ(read_file(dir / other), "keep") << other;
}

}  // namespace
