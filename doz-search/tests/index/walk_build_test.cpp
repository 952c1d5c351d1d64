// A real walk of a temporary tree (links, hidden items, exclusions, unreadable
// folders), the build's messages, and the program's headless run over its snapshot.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "headless/reply.hpp"
#include "index/build.hpp"
#include "index/snapshot.hpp"
#include "sys/walk.hpp"

#include "dtest/temp_dir.hpp"
#include "dtest/waits.hpp"

namespace doz::search {
namespace {

namespace fs = std::filesystem;

// A folder tree with one example of each thing the walk treats differently. tmp must stay declared
// before root, because root is initialised from it.
struct Tree {
    dtest::TempDir tmp{"h3-walk"};
    fs::path root = tmp.path();
    Tree() {
        for (const char* d : {"docs/sub", ".cache", "node_modules/pkg", "locked", "deep/a/b"})
            fs::create_directories(root / d);
        for (const char* f : {"docs/report.txt", "docs/sub/notes.md", "docs/.env",
                              ".cache/seen.txt", "node_modules/pkg/index.js", "locked/inside.txt",
                              "deep/a/b/c.txt", "docs/listed.txt", "top.txt"})
            std::ofstream(root / f) << "x";
        std::ofstream(root / "docs/.hidden") << "listed.txt\n";
        // Two plain links, to a folder and to a file, and a third that points back to its own
        // ancestor "deep". Following that last one would never end without loop detection.
        fs::create_symlink(root / "docs", root / "docs_link");
        fs::create_symlink(root / "top.txt", root / "top_link");
        fs::create_symlink(root / "deep", root / "deep/a/b/loop");
        // Other users need to enter the root, because one test walks the tree from a child process
        // under another user id. "locked" is then narrowed to its owner.
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(root / "locked", fs::perms::owner_all);
    }
    // Gives the owner full access again before tmp is destroyed, as a folder without permissions
    // could not be emptied. The error code form keeps the destructor from throwing.
    ~Tree() {
        std::error_code ec;
        fs::permissions(root / "locked", fs::perms::owner_all, ec);
    }
    // Cuts off as many bytes as the root has, without comparing them, so the argument must be a
    // path below the root.
    std::string rel(std::string_view p) const {
        return std::string(p.substr(root.string().size()));
    }
};

struct Seen {
    std::vector<std::string> paths;  // relative, sorted, non-folders
    std::vector<std::string> errors;
};

// Runs the walk and sorts what it reports, so tests need not depend on the order in which folders
// were visited. Folders themselves are left out of the result.
Seen walk_tree(const Tree& t, bool follow_links) {
    Seen seen;
    std::mutex mu;
    sys::WalkOptions options{{t.root.string()}, follow_links, 3};
    sys::walk(options, [&](int, const sys::WalkItem* item, std::string_view error) {
        // The callback may run on several threads at once; the lock covers both lists.
        std::lock_guard lock(mu);
        // A null item marks an error report, whose text is in the last argument. It is copied into
        // the list because a view does not own its characters.
        if (!item) {
            seen.errors.emplace_back(error);
        } else if (item->kind != sys::WalkKind::folder) {
            // The walk hands over hidden items with a mark instead of dropping them; leaving them
            // out is up to the build.
            seen.paths.push_back(t.rel(item->path) + (item->hidden ? " (hidden)" : ""));
        }
        return sys::WalkStep::Continue;
    });
    std::sort(seen.paths.begin(), seen.paths.end());
    return seen;
}

TEST(Walk, ReportsEveryEntryWithLinksAsEntriesOfTheirOwn) {
    Tree t;
    Seen s = walk_tree(t, false);
    // Without following, a link is one entry and nothing below "/docs_link" appears.
    // "/.cache/seen.txt" carries no mark: it is the item's own name or its folder's list that
    // counts, not a hidden parent.
    EXPECT_EQ(s.paths,
              (std::vector<std::string>{"/.cache/seen.txt", "/deep/a/b/c.txt", "/deep/a/b/loop",
                                        "/docs/.env (hidden)", "/docs/.hidden (hidden)",
                                        "/docs/listed.txt (hidden)", "/docs/report.txt",
                                        "/docs/sub/notes.md", "/docs_link", "/locked/inside.txt",
                                        "/node_modules/pkg/index.js", "/top.txt", "/top_link"}));
    EXPECT_TRUE(s.errors.empty());
}

TEST(Walk, FollowingLinksEntersThemAndStopsAtLoops) {
    Tree t;
    Seen s = walk_tree(t, true);
    EXPECT_NE(std::find(s.paths.begin(), s.paths.end(), "/docs_link/report.txt"), s.paths.end());
    // Only "deep/a/b/loop" leads back to a folder above it, so one error is expected; "docs_link"
    // is entered normally. The assertion also guards the access to element 0.
    ASSERT_EQ(s.errors.size(), 1u);
    EXPECT_NE(s.errors[0].find("link loop"), std::string::npos) << s.errors[0];
}

TEST(Walk, AnUnreadableFolderIsOneErrorAndTheRestIsWalked) {
    Tree t;
    // Root reads every folder, so the walk runs as an unprivileged user in a child.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must leave through _exit on each path. Returning would run the rest of the test
    // program a second time and destroy the parent's tree.
    if (pid == 0) {
        ::close(fds[0]);
        // The group is changed first, since the right to do so is lost with the user id. Exit code
        // 3 tells a failed switch from a failed walk.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        // For a test run by an ordinary user, who owns the folder and takes away its own access
        // here. After a switch from root the call fails without harm, as mode 0700 under root's
        // ownership already keeps the child out.
        if (::geteuid() != 0)
            ::chmod((t.root / "locked").c_str(), 0);
        Seen s = walk_tree(t, false);
        // The report is plain text: the number of errors on the first line, then one path per
        // line, then the errors with "E " in front.
        std::string out = std::to_string(s.errors.size()) + "\n";
        for (auto& p : s.paths)
            out += p + "\n";
        for (auto& e : s.errors)
            out += "E " + e + "\n";
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    // Reading ends when no write end is open, which is why the parent closed its own copy first.
    // The pipe is drained before waiting, as a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    ASSERT_EQ(dtest::wait_child(pid, dtest::kWaitMs), 0) << text;
    // rfind with position 0 tests whether the text begins with "1" and a line break, that is,
    // exactly one error.
    EXPECT_EQ(text.rfind("1\n", 0), 0u) << text;
    EXPECT_EQ(text.find("/locked/inside.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("/deep/a/b/c.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("E cannot open folder " + (t.root / "locked").string()), std::string::npos)
        << text;
}

// Keeps the messages of a build in the order they were sent. The sender holds a pointer to this
// object, so it must outlive the build that uses it.
struct Collected {
    std::vector<SearchMsg> msgs;
    std::mutex mu;
    MsgSender sender() {
        return [this](SearchMsg&& m) {
            std::lock_guard lock(mu);
            msgs.push_back(std::move(m));
            return true;
        };
    }
};

// Calls the build's thread function directly, so index and messages are complete on return. No
// drives are passed, which leaves the custom roots as the places to walk.
SharedIndex build(const SearchConfig& settings, Collected& c, uint64_t generation = 4) {
    SharedIndex index = make_shared_index();
    index_build_thread(settings, {}, ComputerScope{}, make_flag(), index, make_counter(),
                       make_flag(), generation, c.sender());
    return index;
}

// Lists all slots without looking at the deleted mark, which is enough for an index that was just
// built. The read guard is held while the paths are copied.
std::vector<std::string> indexed(const SharedIndex& index, const Tree& t) {
    std::vector<std::string> out;
    auto r = index->read();
    for (size_t i = 0; i < r->entries().size(); ++i)
        out.push_back(t.rel(r->entry_path(i)));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Build, FiltersHiddenAndExcludedItemsAndReportsLiveEntries) {
    Tree t;
    // The data folder lies beside the tree, not in it, so the files written there are not walked.
    // It has to be removed separately at the end.
    fs::path data = t.root.string() + "-data";
    ::setenv("LOCALAPPDATA", data.c_str(), 1);
    SearchConfig settings;
    // The same root twice: paths reported twice count once.
    settings.scope.custom_roots = {t.root.string(), t.root.string() + "/docs"};
    // The upper-case pattern must still match "node_modules", and "locked" removes a folder with
    // its content.
    settings.scope.exclude = {"NODE_MODULES", "locked"};
    Collected c;
    SharedIndex index = build(settings, c);
    EXPECT_EQ(indexed(index, t),
              (std::vector<std::string>{"/.cache/seen.txt", "/deep/a/b/c.txt", "/deep/a/b/loop",
                                        "/docs/report.txt", "/docs/sub/notes.md", "/docs_link",
                                        "/top.txt", "/top_link"}));
    // One final progress message and then the result; a small tree produces no progress in
    // between.
    ASSERT_EQ(c.msgs.size(), 2u);
    auto* progress = std::get_if<IndexProgress>(&c.msgs[0]);
    ASSERT_TRUE(progress);
    EXPECT_FALSE(progress->running);
    // Of the 13 entries in the tree, three are hidden and two excluded. The paths under "docs" are
    // reached from both roots, yet each counts once.
    EXPECT_EQ(progress->count, 8u);
    auto* ready = std::get_if<IndexReady>(&c.msgs[1]);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->generation, 4u);
    EXPECT_EQ(ready->entries, 8u);
    EXPECT_EQ(ready->walk_errors, 0u);
    EXPECT_FALSE(ready->from_snapshot);

    settings.scope.include_hidden = true;
    // The second root does not exist. It adds one walk error, and the build still finishes with
    // the entries of the first.
    settings.scope.custom_roots = {t.root.string() + "/docs", t.root.string() + "/missing"};
    Collected c2;
    SharedIndex with_hidden = build(settings, c2);
    EXPECT_EQ(indexed(with_hidden, t),
              (std::vector<std::string>{"/docs/.env", "/docs/.hidden", "/docs/listed.txt",
                                        "/docs/report.txt", "/docs/sub/notes.md"}));
    EXPECT_EQ(std::get<IndexReady>(c2.msgs.back()).walk_errors, 1u);
    // The first walk error is also written to the trace log under the folder set in LOCALAPPDATA.
    std::ifstream trace(data / "doz" / "search_trace.log");
    std::stringstream ss;
    ss << trace.rdbuf();
    EXPECT_NE(
        ss.str().find("[doz-search] first walk error: cannot read " + t.root.string() + "/missing"),
        std::string::npos)
        << ss.str();
    fs::remove_all(data);
}

// More paths than one hand-over or one insert batch, from many folders at once: each
// is indexed once, exclusions hold where a pattern reaches across a folder's end, and a
// name that is not UTF-8 arrives decoded.
TEST(Build, ManyFoldersOnManyThreadsGiveEveryPathOnce) {
    fs::path root = fs::temp_directory_path() / ("h3-wide-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left.
    fs::remove_all(root);
    std::vector<std::string> expected;
    for (int d = 0; d < 30; ++d) {
        // Folders 3, 13 and 23 get an "s" at the end. In "/dir3s/skip" the pattern "S/SKIP" begins
        // in the parent's name and ends in the child's, while "/dir4/skip" has a "4" before the
        // slash and is kept.
        const std::string dir = "/dir" + std::to_string(d) + (d % 10 == 3 ? "s" : "");
        fs::create_directories(root.string() + dir + "/skip");
        std::ofstream(root.string() + dir + "/skip/x.txt") << "x";
        for (int f = 0; f < 45; ++f) {
            const std::string file = dir + "/file_" + std::to_string(f) + ".txt";
            std::ofstream(root.string() + file) << "x";
            // "S/SKIP" excludes only the folders named with an "s", whose text ends in it.
            if (f != 7)
                expected.push_back(file);
        }
        // This brings the list to 1348 paths: 30 folders with 44 files each, 27 files below
        // "skip", and the one with the odd name added next.
        if (d % 10 != 3)
            expected.push_back(dir + "/skip/x.txt");
    }
    std::ofstream(root.string() + "/odd_\xff.txt") << "x";
    // The byte 0xFF cannot occur in UTF-8 and arrives as U+FFFD, which is three bytes long.
    expected.push_back("/odd_\xef\xbf\xbd.txt");
    std::sort(expected.begin(), expected.end());

    fs::path data = root.string() + "-data";
    ::setenv("LOCALAPPDATA", data.c_str(), 1);
    SearchConfig settings;
    settings.scope.custom_roots = {root.string()};
    // "FILE_7." hits file_7.txt but not file_17.txt, because the underscore must stand directly
    // before the 7.
    settings.scope.exclude = {"S/SKIP", "FILE_7."};
    Collected c;
    SharedIndex index = build(settings, c);
    std::vector<std::string> got;
    {
        auto r = index->read();
        for (size_t i = 0; i < r->entries().size(); ++i)
            got.emplace_back(r->entry_path(i).substr(root.string().size()));
    }
    std::sort(got.begin(), got.end());
    // Both lists are sorted and compared whole, so a path indexed twice fails here just as a
    // missing one does.
    EXPECT_EQ(got, expected);
    auto& ready = std::get<IndexReady>(c.msgs.back());
    EXPECT_EQ(ready.entries, expected.size());
    // Read from the end, because a build of this size may send further progress messages before
    // the final one.
    auto& done = std::get<IndexProgress>(c.msgs[c.msgs.size() - 2]);
    EXPECT_FALSE(done.running);
    EXPECT_EQ(done.count, expected.size());
    fs::remove_all(root);
    fs::remove_all(data);
}

// Every walker places its own batches: however they interleave, the index must be one
// that inserting the walked paths one by one in its entry order gives. Near the arena
// limit that means: each entry's bytes follow the previous entry's, nothing ends past the
// limit, and each path left out would not fit even at the end; the progress count is
// still every path received, while the entries are only those placed.
TEST(Build, WalkersFillingOneIndexAtOnceKeepTheArenaLimit) {
    fs::path root = fs::temp_directory_path() / ("h3-limit-" + std::to_string(::getpid()));
    fs::remove_all(root);
    std::vector<std::string> walked;
    uint64_t total = 0;
    for (int d = 0; d < 24; ++d) {
        const std::string dir = root.string() + "/d" + std::to_string(d);
        fs::create_directories(dir);
        for (int f = 0; f < 150; ++f) {
            // Names of many lengths, so that short paths still fit after long ones did not.
            const std::string path =
                dir + "/f" + std::to_string(f) + std::string(static_cast<size_t>(f * 7 % 23), 'x');
            std::ofstream(path) << "x";
            walked.push_back(path);
            // The sum of all path lengths, and so the smallest limit under which every path fits.
            total += path.size();
        }
    }
    std::sort(walked.begin(), walked.end());

    fs::path data = root.string() + "-data";
    ::setenv("LOCALAPPDATA", data.c_str(), 1);
    SearchConfig settings;
    settings.scope.custom_roots = {root.string()};
    // The first limit is filled to the last byte with nothing left out. The other two force
    // refusals while the walkers are still adding.
    for (const uint64_t limit : {total, total / 2, total / 5}) {
        Collected c;
        SharedIndex index = make_shared_index(SearchIndex(limit));
        index_build_thread(settings, {}, ComputerScope{}, make_flag(), index, make_counter(),
                           make_flag(), 1, c.sender());
        auto r = index->read();
        std::vector<std::string> got;
        uint64_t used = 0;
        for (size_t i = 0; i < r->entries().size(); ++i) {
            const IndexEntry& e = r->entries()[i];
            // Each entry must begin where the one before it ended. A gap would mean arena bytes
            // given out but never used, an overlap that two walkers wrote to the same place.
            ASSERT_EQ(e.path_off, used) << i;
            ASSERT_FALSE(e.deleted);
            used += e.path_len;
            got.emplace_back(r->entry_path(i));
            ASSERT_EQ(r->entry_name(i), fs::path(got.back()).filename().string());
        }
        EXPECT_LE(used, limit);
        std::sort(got.begin(), got.end());
        // In a sorted list equal paths stand side by side, so finding no equal neighbours means no
        // duplicates.
        EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
        std::vector<std::string> left_out;
        std::set_difference(walked.begin(), walked.end(), got.begin(), got.end(),
                            std::back_inserter(left_out));
        // set_difference needs both ranges sorted. The sizes add up only if each indexed path was
        // among the walked ones.
        EXPECT_EQ(got.size() + left_out.size(), walked.size()) << "an entry that was not walked";
        // The fill level never falls during a build, so a path refused at some point must also be
        // too long for the room left at the end.
        for (const std::string& p : left_out)
            EXPECT_GT(used + p.size(), limit) << p << " would have fitted";
        if (limit == total)
            EXPECT_TRUE(left_out.empty());
        else
            EXPECT_FALSE(left_out.empty());
        ASSERT_GE(c.msgs.size(), 2u);
        EXPECT_EQ(std::get<IndexProgress>(c.msgs[c.msgs.size() - 2]).count, walked.size());
        EXPECT_EQ(std::get<IndexReady>(c.msgs.back()).entries, got.size());
        EXPECT_EQ(r->live(), got.size());
    }
    fs::remove_all(root);
    fs::remove_all(data);
}

TEST(Build, ARebuildRaisesTheGenerationAndStopsTheOldWalk) {
    Collected c;
    IndexHandle h = IndexHandle::make(c.sender());
    // An empty drive list keeps the rebuild away from the machine's real drives.
    h.drive_lister = [] { return std::vector<DriveInfo>{}; };
    std::vector<uint64_t> watched;
    // Stands in for the watcher and records the generation each start was given.
    h.start_watcher = [&](WatchStart w) { watched.push_back(w.own_generation); };
    SearchConfig settings;
    start_full_rebuild(h, settings);
    // Both handles are copied before the second rebuild, which puts a new index into h; the copies
    // still refer to the first build's stop flag and index.
    Flag first_stop = h.stop;
    SharedIndex first_index = h.index;
    start_full_rebuild(h, settings);
    EXPECT_TRUE(first_stop->load());
    EXPECT_NE(h.index, first_index);
    EXPECT_EQ(h.generation->load(), 2u);
    EXPECT_EQ(watched, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(h.signature, scope_signature(settings, {}));
}

// The holder of the builds outlives none of them: going, it stops a build still running
// and waits until that build has ended.
TEST(Build, TheHolderStopsAndJoinsARunningBuild) {
    Flag stop = make_flag();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        // The inner scope ends the holder's life while the job still runs. The job leaves its loop
        // only once stop is set, so joining without setting it would hang.
        BuildThreads builds;
        builds.start(stop, [stop, ended] {
            while (!stop->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ended->store(true);
        });
    }
    EXPECT_TRUE(stop->load());
    // Set as the job's last act, so seeing it right after the scope proves that the destructor
    // waited.
    EXPECT_TRUE(ended->load());
}

// Runs the program through the shell and returns its standard output; args may therefore contain
// shell quoting. The exit code is -1 if the program did not end normally. The child inherits the
// environment, so LOCALAPPDATA must be set before the call.
std::string run_program(const std::string& args, int& code, std::string& err,
                        const std::string& exe = DOZ_SEARCH_EXE) {
    fs::path out_file = fs::temp_directory_path() / ("h3-out-" + std::to_string(::getpid()));
    fs::path err_file = out_file.string() + ".err";
    std::string cmd = exe + " " + args + " >" + out_file.string() + " 2>" + err_file.string();
    int status = std::system(cmd.c_str());
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto slurp = [](const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    err = slurp(err_file);
    std::string out = slurp(out_file);
    fs::remove(out_file);
    fs::remove(err_file);
    return out;
}

TEST(Program, AnswersFromTheSnapshotOfItsOwnBuild) {
    Tree t;
    // With "report.txt" there are six names that fit "rep" and the extension, more than the limit
    // of 3, so the reply has to be marked partial. Each file holds a single byte, hence the size
    // of 1 checked below.
    for (int i = 0; i < 5; ++i)
        std::ofstream(t.root / ("docs/rep" + std::to_string(i) + ".txt")) << i;
    fs::path data = t.root.string() + "-data";
    fs::remove_all(data);
    ::setenv("LOCALAPPDATA", data.c_str(), 1);
    SearchConfig settings;
    settings.scope.custom_roots = {t.root.string()};
    // The program reads its settings from this file. The snapshot must carry the signature of the
    // same settings and of the machine's real drives, or the program would not accept it.
    ASSERT_TRUE(save_search_config(settings));
    Collected c;
    SharedIndex index = build(settings, c);
    ASSERT_TRUE(
        write_snapshot(*index->read(), snapshot_path(), scope_signature(settings, list_drives())));

    int code = 0;
    std::string err;
    std::string out = run_program("--query 'ext:txt rep' --limit 3", code, err);
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(err, "");
    ASSERT_FALSE(out.empty());
    // The reply is a single line: its first line break is also its last character.
    EXPECT_EQ(out.find('\n'), out.size() - 1);
    auto reply = read_reply_json(out);
    ASSERT_TRUE(reply) << out;
    EXPECT_EQ(reply->hits.size(), 3u);
    // The comparison stops before the elapsed time, which differs on each run.
    EXPECT_NE(out.find("{\"query\":\"ext:txt rep\",\"partial\":true,\"elapsed_ms\":"),
              std::string::npos)
        << out;
    EXPECT_EQ(reply->hits[0].size, 1u);

    // A missing search text is a usage error: exit code 1 and the message on the error stream,
    // with nothing on standard output.
    out = run_program("--query", code, err);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err, "用法：doz-search --query <关键词> [--limit N] --json\n");
    EXPECT_EQ(out, "");

    out = run_program("-h extra", code, err);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.rfind("doz-search [--help]\n", 0), 0u);

    // A changed scope makes the snapshot unusable.
    settings.scope.exclude.push_back("more");
    // The snapshot file itself stays untouched; the saved settings alone now give another
    // signature. Exit code 2 tells this case from a usage error.
    ASSERT_TRUE(save_search_config(settings));
    out = run_program("--query rep", code, err);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(err, "索引快照不存在或已过期（" + snapshot_path().string() +
                       "）；先打开一次文件检索建立索引\n");
    EXPECT_EQ(out, "");
    fs::remove_all(data);
}

// The window is the program beside doz-search: without it only the window mode fails,
// saying which program is missing; the query and the usage text need nothing of it.
TEST(Program, TheWindowFreeModesRunWithoutTheWindowProgram) {
    fs::path alone = fs::temp_directory_path() / ("h3-alone-" + std::to_string(::getpid()));
    fs::remove_all(alone);
    fs::create_directories(alone / "data");
    // Copies just this one program into an otherwise empty place, so no window program stands
    // beside it.
    fs::copy_file(DOZ_SEARCH_EXE, alone / "doz-search");
    ::setenv("LOCALAPPDATA", (alone / "data").c_str(), 1);
    const std::string exe = (alone / "doz-search").string();

    int code = 0;
    std::string err;
    std::string out = run_program("--query rep", code, err, exe);
    // Code 2 shows that the query mode ran and got as far as looking for its snapshot, which the
    // new data folder does not have.
    EXPECT_EQ(code, 2);
    EXPECT_EQ(err, "索引快照不存在或已过期（" + snapshot_path().string() +
                       "）；先打开一次文件检索建立索引\n");
    out = run_program("--help", code, err, exe);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.rfind("doz-search [--help]\n", 0), 0u);

    // Without arguments the program goes into window mode, the one mode that needs its neighbour.
    out = run_program("", code, err, exe);
    EXPECT_EQ(code, 1);
    // The message must give the full path at which the window program was expected, next to the
    // copy that was started.
    EXPECT_NE(err.find((alone / "doz-search-window").string()), std::string::npos) << err;
    EXPECT_EQ(out, "");
    fs::remove_all(alone);
}

}  // namespace
}  // namespace doz::search
