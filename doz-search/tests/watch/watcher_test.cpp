// The change watcher: index edits for each event kind (driven through a fake watcher
// facility, which is also the only way to reach the overflow path), and the real
// inotify watcher on a temporary tree.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/test_tree.hpp"
#include "watch/index_watcher.hpp"

namespace doz::search {
namespace {

using sys::ChangeEvent;
using sys::ChangeKind;
using testing::TestTree;
namespace fs = std::filesystem;

std::set<std::string> live_paths(LockedIndex& index) {
    auto r = index.read();
    std::set<std::string> out;
    for (size_t i = 0; i < r->entries().size(); ++i) {
        if (!r->entries()[i].deleted) {
            out.insert(std::string(r->entry_path(i)));
        }
    }
    return out;
}

// Polls until `pred` holds; the deadline only keeps a broken build from hanging.
template <class Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 2000; ++i) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// The fake facility: the test calls emit() as the system's thread would.
struct FakeHub {
    std::mutex mu;
    sys::ChangeHandler handler;        // guarded by mu
    std::vector<std::string> watched;  // guarded by mu

    void emit(ChangeKind kind, std::vector<std::string> paths, bool rescan = false) {
        std::lock_guard lock(mu);
        if (handler) {
            handler(ChangeEvent{kind, std::move(paths), rescan});
        }
    }
};

class FakeWatcher : public sys::ChangeWatcher {
  public:
    explicit FakeWatcher(std::shared_ptr<FakeHub> hub) : hub_(std::move(hub)) {}
    ~FakeWatcher() override {
        std::lock_guard lock(hub_->mu);
        hub_->handler = nullptr;
    }
    Result<sys::TreeWatch> watch_recursive(std::string_view root,
                                           const std::function<bool()>&) override {
        std::lock_guard lock(hub_->mu);
        hub_->watched.emplace_back(root);
        return sys::TreeWatch{};
    }

  private:
    std::shared_ptr<FakeHub> hub_;
};

sys::ChangeWatcherFactory fake_factory(std::shared_ptr<FakeHub> hub) {
    return [hub](sys::ChangeHandler h,
                 sys::FolderFilter) -> Result<std::unique_ptr<sys::ChangeWatcher>> {
        std::lock_guard lock(hub->mu);
        hub->handler = std::move(h);
        return std::unique_ptr<sys::ChangeWatcher>(new FakeWatcher(hub));
    };
}

// One watcher thread of generation 1 over an index, with the window's messages kept.
struct Harness {
    SharedIndex index = make_shared_index();
    Counter generation = make_counter(1);
    Flag dirty = make_flag(false);
    Flag owner_stop = make_flag(false);
    std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<SearchMsg>> msgs = std::make_shared<std::vector<SearchMsg>>();
    std::thread thread;

    void start(std::string root, sys::ChangeWatcherFactory factory,
               std::vector<std::string> exclude = {},
               std::chrono::milliseconds rescan_every = std::chrono::hours(1),
               std::vector<DriveInfo> drives = {}) {
        SearchConfig settings;
        settings.scope.custom_roots = {std::move(root)};
        settings.scope.exclude = std::move(exclude);
        WatchStart s{index, std::move(drives), settings, {}, generation, 1, dirty, owner_stop};
        s.tx = [mu = mu, msgs = msgs](SearchMsg&& m) {
            std::lock_guard lock(*mu);
            msgs->push_back(std::move(m));
            return true;
        };
        thread = std::thread(
            [s, factory, rescan_every] { index_watcher_thread(s, factory, rescan_every); });
    }
    template <class Msg>
    std::vector<Msg> sent() {
        std::lock_guard lock(*mu);
        std::vector<Msg> out;
        for (const SearchMsg& m : *msgs) {
            if (auto* r = std::get_if<Msg>(&m)) {
                out.push_back(*r);
            }
        }
        return out;
    }
    std::vector<RebuildRequest> rebuilds() { return sent<RebuildRequest>(); }
    void stop() {
        if (thread.joinable()) {
            owner_stop->store(true);
            generation->store(2);
            thread.join();
        }
    }
    ~Harness() { stop(); }
};

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(IndexWatcher, OverflowRequestsOneRebuildPerMark) {
    TestTree t;
    ASSERT_EQ(::setenv("LOCALAPPDATA", t.mkdir("data").c_str(), 1), 0);
    auto hub = std::make_shared<FakeHub>();
    Harness h;
    h.start(t.root(), fake_factory(hub));
    ASSERT_TRUE(eventually([&] { return std::lock_guard(hub->mu), !hub->watched.empty(); }));
    EXPECT_EQ(hub->watched, std::vector<std::string>{t.root()});

    hub->emit(ChangeKind::other, {}, true);
    hub->emit(ChangeKind::created, {t.path("x.txt")}, true);
    ASSERT_TRUE(eventually([&] { return h.rebuilds().size() == 2; }));
    for (const RebuildRequest& r : h.rebuilds()) {
        EXPECT_EQ(r.generation, 1u);
        EXPECT_EQ(r.reason, "文件变更过多");
    }
    EXPECT_TRUE(h.dirty->load());
    // A marked event is not applied otherwise.
    EXPECT_TRUE(live_paths(*h.index).empty());
    h.stop();
    EXPECT_EQ(read_text(t.path("data/doz/search_trace.log")),
              "[doz-search] watcher overflow — requesting index rebuild\n"
              "[doz-search] watcher overflow — requesting index rebuild\n");
}

TEST(IndexWatcher, EventKindsBecomeIndexEdits) {
    TestTree t;
    auto hub = std::make_shared<FakeHub>();
    const std::string r = t.root();
    t.mkdir("folder");
    Harness h;
    {
        auto w = h.index->write();
        for (const char* p : {"/a.txt", "/gone1.txt", "/gone2.txt", "/old/x.txt", "/old/y/z.txt",
                              "/saved.txt", "/target.txt"}) {
            w->insert(r + p);
        }
    }
    h.start(r, fake_factory(hub), {"skipme"});
    ASSERT_TRUE(eventually([&] { return std::lock_guard(hub->mu), !hub->watched.empty(); }));

    hub->emit(ChangeKind::created, {r + "/new.txt", r + "/folder", r + "/skipme.txt", r + "/.dot"});
    hub->emit(ChangeKind::renamed_from, {r + "/a.txt"});
    hub->emit(ChangeKind::renamed_to, {r + "/b.txt"});
    hub->emit(ChangeKind::renamed_to, {r + "/unpaired.txt"});
    hub->emit(ChangeKind::renamed_other, {r + "/b.txt"});
    hub->emit(ChangeKind::renamed_other, {r + "/c.txt"});  // replaces nothing: pairs below
    hub->emit(ChangeKind::renamed_to, {r + "/d.txt"});
    hub->emit(ChangeKind::removed, {r + "/gone1.txt", r + "/gone2.txt"});
    // Removed, then back within the same pause: saved again, and a rename onto the name.
    hub->emit(ChangeKind::removed, {r + "/saved.txt"});
    hub->emit(ChangeKind::created, {r + "/saved.txt"});
    hub->emit(ChangeKind::removed, {r + "/target.txt"});
    hub->emit(ChangeKind::renamed_both, {r + "/tmp.txt", r + "/target.txt"});
    hub->emit(ChangeKind::folder_removed, {r + "/old"});
    hub->emit(ChangeKind::created, {r + "/sentinel.txt"});

    const std::set<std::string> want = {r + "/new.txt",   r + "/b.txt",        r + "/unpaired.txt",
                                        r + "/d.txt",     r + "/sentinel.txt", r + "/saved.txt",
                                        r + "/target.txt"};
    EXPECT_TRUE(eventually([&] { return live_paths(*h.index) == want; }))
        << ::testing::PrintToString(live_paths(*h.index));
    EXPECT_TRUE(h.dirty->load());

    // A newer generation ends the thread; nothing more reaches the old index.
    h.stop();
    hub->emit(ChangeKind::created, {r + "/late.txt"});
    EXPECT_EQ(live_paths(*h.index), want);
}

TEST(IndexWatcher, RenamesMoveFolderContents) {
    TestTree t;
    const std::string r = t.root();
    t.mkdir("q");
    t.mkdir("Q2");
    t.mkdir(".hid");
    LockedIndex index;
    {
        auto w = index.write();
        for (const char* p :
             {"/p/a.txt", "/p/s/b.txt", "/pp/x", "/q2/c.txt", "/h/d.txt", "/f.txt"}) {
            w->insert(r + p);
        }
    }
    apply_rename(index, r + "/p", r + "/q", {}, false);
    // Paths are exact bytes here: a rename that only changes letter case is real.
    apply_rename(index, r + "/q2", r + "/Q2", {}, false);
    // A folder renamed to a hidden name takes its entries out of the index.
    apply_rename(index, r + "/h", r + "/.hid", {}, false);
    apply_rename(index, r + "/f.txt", r + "/g.txt", {}, false);
    EXPECT_EQ(live_paths(index),
              (std::set<std::string>{r + "/q/a.txt", r + "/q/s/b.txt", r + "/pp/x", r + "/Q2/c.txt",
                                     r + "/g.txt"}));
}

TEST(IndexWatcher, QueuedRemovalsShareOneScan) {
    const std::string r = "/w";
    LockedIndex index;
    {
        auto w = index.write();
        for (int i = 0; i < 1000; ++i) {
            w->insert(r + "/dir/" + std::to_string(i) + ".txt");
        }
        w->insert(r + "/dir2/keep.txt");
        w->insert(r + "/file.txt");
        w->insert(r + "/other/sub/deep.txt");
    }
    std::vector<std::string> queue = {r + "/dir", r + "/file.txt", r + "/other/"};
    apply_pending_removes(index, queue);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(live_paths(index), std::set<std::string>{r + "/dir2/keep.txt"});
    EXPECT_EQ(index.read()->live(), 1u);

    index.poison();
    queue = {r + "/dir2/keep.txt"};
    apply_pending_removes(index, queue);
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(index.read()->live(), 1u);
}

// The folder counts only spare scans: with them every removal ends as it does without,
// also for entries added after the counts were first taken (as a build adds while the
// watcher runs) and after some entries of a folder went one by one.
TEST(IndexWatcher, KnownFoldersChangeNoRemoval) {
    const std::vector<std::string> first = {"/w/a/1.txt", "/w/a/b/2.txt", "/w/ab.txt", "/w/c/3.txt",
                                            "/w/.h/4.txt"};
    const std::vector<std::string> later = {"/w/late/sub/x.txt", "/w/late2.txt", "/w/c/d/5.txt"};
    LockedIndex with, without;
    EntryFolders folders;
    for (LockedIndex* index : {&with, &without}) {
        auto w = index->write();
        for (const std::string& p : first) {
            w->insert(p);
        }
    }
    std::vector<std::string> queue = {"/w/none"};
    apply_pending_removes(with, queue, &folders);
    for (LockedIndex* index : {&with, &without}) {
        auto w = index->write();
        for (const std::string& p : later) {
            w->insert(p);
        }
    }
    const std::vector<std::vector<std::string>> batches = {
        {"/w/late", "/w/a/1.txt", "/w/ab.txt", "/w/ab", "/w/x", "/w/.h"},
        {"/w/a", "/w/c/d//", "/w/c/3.txt/"},
        {"/w/z"},
        {"/"},
    };
    const std::vector<std::set<std::string>> after = {
        {"/w/a/b/2.txt", "/w/c/3.txt", "/w/late2.txt", "/w/c/d/5.txt"},
        {"/w/c/3.txt", "/w/late2.txt"},
        {"/w/c/3.txt"},
        {},
    };
    for (size_t i = 0; i < batches.size(); ++i) {
        if (i == 2) {
            // A file moved into a new folder: out of one count, into another.
            apply_rename(with, "/w/late2.txt", "/w/z/l.txt", {}, false, &folders);
            apply_rename(without, "/w/late2.txt", "/w/z/l.txt", {}, false);
        }
        std::vector<std::string> q1 = batches[i], q2 = batches[i];
        apply_pending_removes(with, q1, &folders);
        apply_pending_removes(without, q2);
        EXPECT_EQ(live_paths(with), after[i]) << "batch " << i;
        EXPECT_EQ(live_paths(without), after[i]) << "batch " << i;
    }
}

TEST(IndexWatcher, CreatedPathFilters) {
    TestTree t;
    const std::string r = t.root();
    t.mkdir("folder");
    t.write(".hidden", "listed.txt\n");
    LockedIndex index;
    for (const char* p : {"/folder", "/node_modules.txt", "/.dot.txt", "/listed.txt", "/ok.txt"}) {
        add_created_path(index, r + p, {"NODE_MODULES"}, false);
    }
    EXPECT_EQ(live_paths(index), std::set<std::string>{r + "/ok.txt"});
    add_created_path(index, r + "/.dot.txt", {}, true);
    EXPECT_EQ(live_paths(index).count(r + "/.dot.txt"), 1u);
}

TEST(IndexWatcher, UnavailableWatcherLeavesIndexCold) {
    TestTree t;
    ASSERT_EQ(::setenv("LOCALAPPDATA", t.mkdir("data").c_str(), 1), 0);
    Harness h;
    h.start(
        t.root(),
        [](sys::ChangeHandler, sys::FolderFilter) -> Result<std::unique_ptr<sys::ChangeWatcher>> {
            return fail(ErrorKind::other, "no watches left");
        });
    h.thread.join();
    EXPECT_EQ(read_text(t.path("data/doz/search_trace.log")),
              "[doz-search] watcher unavailable, index stays cold: no watches left\n");
}

TEST(IndexWatcherInotify, RootThatCannotBeWatchedIsTraced) {
    TestTree t;
    ASSERT_EQ(::setenv("LOCALAPPDATA", t.mkdir("data").c_str(), 1), 0);
    const std::string missing = t.path("missing");
    Harness h;
    h.start(missing, sys::create_change_watcher);
    const std::string log = t.path("data/doz/search_trace.log");
    EXPECT_TRUE(eventually([&] { return !read_text(log).empty(); }));
    h.stop();
    EXPECT_EQ(read_text(log), "[doz-search] cannot watch " + missing +
                                  ": No such file or directory (os error 2)\n");
}

// The real system watcher on a temporary tree.
TEST(IndexWatcherInotify, FollowsTheTree) {
    TestTree t;
    TestTree outside;
    const std::string r = t.root();
    t.mkdir("sub");
    Harness h;
    h.start(r, sys::create_change_watcher, {"skipme"});
    // The watches exist once a file created now is seen.
    auto seen = [&](const std::string& p) {
        return eventually([&] { return live_paths(*h.index).count(p) == 1; });
    };
    auto gone = [&](const std::string& p) {
        return eventually([&] { return live_paths(*h.index).count(p) == 0; });
    };
    // The watches are in place once a newly created probe file shows up.
    t.mkdir("probe");
    int probe = 0;
    ASSERT_TRUE(eventually([&] {
        std::string p = t.write("probe/" + std::to_string(++probe), "x");
        return live_paths(*h.index).count(p) == 1;
    }));
    std::string first = t.write("sub/first.txt", "x");
    EXPECT_TRUE(seen(first));

    t.write("skipme.txt", "x");
    // A new folder is watched, and what it already holds is indexed.
    t.write("made/inner/deep.txt", "x");
    EXPECT_TRUE(seen(r + "/made/inner/deep.txt"));
    t.write("made/inner/later.txt", "x");
    EXPECT_TRUE(seen(r + "/made/inner/later.txt"));

    // Moved in from outside, with contents.
    outside.write("pack/a.txt", "x");
    outside.write("pack/b/c.txt", "x");
    fs::rename(outside.path("pack"), r + "/pack");
    EXPECT_TRUE(seen(r + "/pack/a.txt"));
    EXPECT_TRUE(seen(r + "/pack/b/c.txt"));

    // Renames inside the tree: a file, then a folder, whose watches follow it.
    fs::rename(first, r + "/sub/renamed.txt");
    EXPECT_TRUE(seen(r + "/sub/renamed.txt"));
    EXPECT_TRUE(gone(first));
    fs::rename(r + "/made", r + "/moved");
    EXPECT_TRUE(seen(r + "/moved/inner/deep.txt"));
    EXPECT_TRUE(gone(r + "/made/inner/deep.txt"));
    t.write("moved/inner/after.txt", "x");
    EXPECT_TRUE(seen(r + "/moved/inner/after.txt"));

    // Out of the tree, deleted, and a folder removed with its contents.
    fs::rename(r + "/sub/renamed.txt", outside.path("away.txt"));
    EXPECT_TRUE(gone(r + "/sub/renamed.txt"));
    fs::remove(r + "/pack/a.txt");
    EXPECT_TRUE(gone(r + "/pack/a.txt"));
    fs::remove_all(r + "/moved");
    EXPECT_TRUE(gone(r + "/moved/inner/deep.txt"));
    EXPECT_TRUE(gone(r + "/moved/inner/after.txt"));
    fs::rename(r + "/pack", outside.path("pack2"));
    EXPECT_TRUE(gone(r + "/pack/b/c.txt"));
    // The folder that left is no longer watched under its old name.
    outside.write("pack2/b/new.txt", "x");
    t.write("sentinel.txt", "x");
    EXPECT_TRUE(seen(r + "/sentinel.txt"));

    std::set<std::string> rest;
    for (const std::string& p : live_paths(*h.index)) {
        if (!p.starts_with(r + "/probe/")) {
            rest.insert(p);
        }
    }
    EXPECT_EQ(rest, (std::set<std::string>{r + "/sentinel.txt"}));
    EXPECT_TRUE(h.dirty->load());
}

// The watches this process holds, as the system counts them.
size_t own_watches() {
    size_t n = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(fd.path(), ec) != "anon_inode:inotify") {
            continue;
        }
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            n += line.starts_with("inotify ") ? 1 : 0;
        }
    }
    return n;
}

// Figures for the user's watches, with `others` held by other programs: the watcher may
// hold limit * 3/4 - others. Tests give their own, as the machine's depend on every other
// program of its user.
std::function<std::optional<sys::WatchUsage>()> usage_of(size_t limit, size_t others) {
    return [=] { return sys::WatchUsage{limit, others + own_watches()}; };
}
// Room for any test tree: only the system's own limit applies.
const auto kRoomy = usage_of(size_t{1} << 40, 0);

// The system watcher with a hook in its set-up: `at_folder` runs after the n-th folder
// was watched, on the set-up's thread, while the set-up waits for it.
sys::ChangeWatcherFactory hooked_factory(
    size_t at_folder, std::function<void()> hook,
    std::function<std::optional<sys::WatchUsage>()> usage = kRoomy) {
    return [=](sys::ChangeHandler h, sys::FolderFilter enter) {
        sys::WatcherOptions o;
        o.usage = usage;
        o.enter = std::move(enter);
        o.on_setup_folder = [=](size_t n) {
            if (n == at_folder) {
                hook();
            }
        };
        return sys::create_change_watcher_with(std::move(h), o);
    };
}

// A burst of changes far beyond the kernel's queue while the set-up of a large tree is
// under way: the reader keeps draining, so nothing overflows and nothing is left behind.
TEST(IndexWatcherInotify, ABurstDuringTheSetUpIsKeptUpWith) {
    TestTree t;
    ASSERT_EQ(::setenv("LOCALAPPDATA", t.mkdir("data").c_str(), 1), 0);
    const std::string r = t.root();
    for (int i = 0; i < 300; ++i) {
        t.mkdir("tree/d" + std::to_string(i) + "/sub");
    }
    t.mkdir("hot");
    std::vector<std::string> kept;
    Harness h;
    h.start(r, hooked_factory(200, [&] {
                // 12,000 creates and removes: 24,000 events, beyond the queue of 16,384.
                for (int i = 0; i < 12000; ++i) {
                    std::string p = r + "/hot/f" + std::to_string(i);
                    std::ofstream(p) << "x";
                    if (i % 1000 == 0) {
                        kept.push_back(p);
                    } else {
                        fs::remove(p);
                    }
                }
            }));
    // The deepest folders are watched once a new file there shows up.
    int probe = 0;
    ASSERT_TRUE(eventually([&] {
        std::string p = t.write("tree/d299/sub/probe" + std::to_string(++probe), "x");
        return live_paths(*h.index).count(p) == 1;
    }));
    EXPECT_TRUE(h.rebuilds().empty());
    std::set<std::string> hot;
    for (const std::string& p : live_paths(*h.index)) {
        if (p.starts_with(r + "/hot/")) {
            hot.insert(p);
        }
    }
    EXPECT_EQ(hot, std::set<std::string>(kept.begin(), kept.end()));
}

// A generation that moves on in the middle of the set-up stops it, and the next
// generation's watcher waits until the old one has let its watches go.
TEST(IndexWatcherInotify, ANewGenerationStopsTheSetUpAndWaitsForItsWatches) {
    TestTree t;
    ASSERT_EQ(::setenv("LOCALAPPDATA", t.mkdir("data").c_str(), 1), 0);
    for (int i = 0; i < 200; ++i) {
        t.mkdir("d" + std::to_string(i));
    }
    std::atomic<size_t> most{0};
    Harness h;
    auto factory = [&](sys::ChangeHandler handler, sys::FolderFilter enter) {
        sys::WatcherOptions o;
        o.usage = kRoomy;
        o.enter = std::move(enter);
        o.on_setup_folder = [&](size_t n) {
            most = std::max(most.load(), n);
            if (n == 50) {
                h.generation->store(2);
            }
        };
        return sys::create_change_watcher_with(std::move(handler), o);
    };
    h.start(t.root(), factory);
    // Waited for, not joined: should the system refuse the 50th watch, the generation
    // stays and the owner's stop ends the watcher.
    ASSERT_TRUE(eventually([&] { return h.generation->load() == 2; }));
    h.thread.join();
    EXPECT_LT(most.load(), 100u);

    // The same generation counter at 2: a second watcher of generation 2 follows changes.
    Harness next;
    next.generation = h.generation;
    SearchConfig settings;
    settings.scope.custom_roots = {t.root()};
    WatchStart s{next.index, {}, settings, {}, next.generation, 2, next.dirty, next.owner_stop};
    s.tx = [](SearchMsg&&) { return true; };
    next.thread = std::thread([s] { index_watcher_thread(s, hooked_factory(0, [] {})); });
    int probe = 0;
    EXPECT_TRUE(eventually([&] {
        std::string p = t.write("d7/probe" + std::to_string(++probe), "x");
        return live_paths(*next.index).count(p) == 1;
    }));
    next.generation->store(3);
    next.thread.join();
}

// Past the watch limit: told once, the rest of the index stays right, and the folders
// left unwatched are brought up to date by the periodic scan.
TEST(IndexWatcherInotify, TheWatchLimitIsToldOnceAndUnwatchedFoldersAreRescanned) {
    TestTree t;
    TestTree data;
    ASSERT_EQ(::setenv("LOCALAPPDATA", data.root().c_str(), 1), 0);
    for (int i = 0; i < 6; ++i) {
        t.mkdir("d" + std::to_string(i));
    }
    Harness h;
    // The root and three of its six folders get watches: 4 of a limit of 8, with 2 in use.
    h.start(t.root(),
            hooked_factory(
                0, [] {}, usage_of(8, 2)),
            {}, std::chrono::milliseconds(300));
    ASSERT_TRUE(eventually([&] { return !h.sent<WatchLimited>().empty(); }));
    // Files written into unwatched folders arrive through the scan alone.
    std::set<std::string> written;
    for (int i = 0; i < 6; ++i) {
        written.insert(t.write("d" + std::to_string(i) + "/late.txt", "x"));
    }
    EXPECT_TRUE(eventually([&] {
        std::set<std::string> live = live_paths(*h.index);
        return std::includes(live.begin(), live.end(), written.begin(), written.end());
    }));
    h.stop();
    EXPECT_EQ(h.sent<WatchLimited>().size(), 1u);
    EXPECT_TRUE(h.rebuilds().empty());
    std::string trace = read_text(data.path("doz/search_trace.log"));
    EXPECT_EQ(trace, "[doz-search] watch limit reached: 3 folders are not watched live\n");
}

// Only the folders the index holds get watches, within the share of a lowered limit that
// the user's other programs leave: 40 watches, 20 of them in use elsewhere, leaves 10.
TEST(IndexWatcherInotify, WatchesOnlyIndexedFoldersWithinTheShareLeftToOthers) {
    TestTree t;
    TestTree data;
    ASSERT_EQ(::setenv("LOCALAPPDATA", data.root().c_str(), 1), 0);
    const std::string r = t.root();
    // Eight folders the walk enters (hidden ones too: their files are indexed), and an
    // excluded tree of 31 that it does not.
    const std::vector<std::string> visible = {"keep/a", "keep/b", "keep/c", "src"};
    for (const std::string& d : visible) {
        t.mkdir(d);
    }
    t.mkdir(".config/app");
    for (int i = 0; i < 30; ++i) {
        t.mkdir("node_modules/m" + std::to_string(i));
    }
    const struct {
        size_t in_use;
        size_t watched;  // the root and its folders, as far as the share goes
        bool limited;
        bool visible_live;  // the hidden folders, set up last, are the ones left
    } cases[] = {{20, 8, false, true}, {24, 6, true, true}, {26, 4, true, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(own_watches(), 0u);
        Harness h;
        h.start(r,
                hooked_factory(
                    0, [] {}, usage_of(40, c.in_use)),
                {"node_modules"});
        // The set-up is over once the limit is told, or once a file shows up in the
        // hidden folder, which is set up last.
        int probe = 0;
        ASSERT_TRUE(eventually([&] {
            if (c.limited) {
                return !h.sent<WatchLimited>().empty();
            }
            std::string p = t.write(".config/app/probe" + std::to_string(++probe), "x");
            return live_paths(*h.index).count(p) == 1;
        })) << c.in_use;
        EXPECT_EQ(own_watches(), c.watched) << c.in_use;
        EXPECT_EQ(h.sent<WatchLimited>().size(), c.limited ? 1u : 0u) << c.in_use;
        if (c.visible_live) {
            for (const std::string& d : visible) {
                const std::string p = t.write(d + "/new.txt", "x");
                EXPECT_TRUE(eventually([&] { return live_paths(*h.index).count(p) == 1; }))
                    << d << ", " << c.in_use;
                fs::remove(p);
            }
        }
        h.stop();
    }
    // The system's own figures: its limit, and this process's watches among those in use.
    Harness h;
    h.start(r, sys::create_change_watcher, {"node_modules"});
    ASSERT_TRUE(eventually([&] { return own_watches() > 0; }));
    const auto usage = sys::read_watch_usage();
    ASSERT_TRUE(usage.has_value());
    EXPECT_EQ(usage->user_limit, std::stoull(read_text("/proc/sys/fs/inotify/max_user_watches")));
    EXPECT_GE(usage->in_use, own_watches());
}

// With a share that a drive's tree would use up, the custom root is watched first; a root
// the limit refuses is listed unwatched and followed by the scans.
TEST(IndexWatcherInotify, CustomRootsFirstAndARefusedRootIsRescanned) {
    TestTree drive;
    TestTree custom;
    TestTree data;
    ASSERT_EQ(::setenv("LOCALAPPDATA", data.root().c_str(), 1), 0);
    for (int i = 0; i < 10; ++i) {
        drive.mkdir("d" + std::to_string(i));
    }
    custom.mkdir("work");
    // Three watches: the custom root and its folder, then the drive's root.
    Harness h;
    h.start(custom.root(),
            hooked_factory(
                0, [] {}, usage_of(8, 3)),
            {}, std::chrono::hours(1), {DriveInfo{drive.root(), "drive", false}});
    // Without scans soon, only a watch shows a new file.
    int probe = 0;
    EXPECT_TRUE(eventually([&] {
        std::string p = custom.write("work/probe" + std::to_string(++probe), "x");
        return live_paths(*h.index).count(p) == 1;
    }));
    EXPECT_TRUE(eventually([&] { return !h.sent<WatchLimited>().empty(); }));
    EXPECT_EQ(own_watches(), 3u);
    h.stop();

    // No watch to spare at all: the root's own watch fails and the scans follow it.
    Harness none;
    none.start(custom.root(),
               hooked_factory(
                   0, [] {}, usage_of(8, 6)),
               {}, std::chrono::milliseconds(300));
    EXPECT_TRUE(eventually([&] { return !none.sent<WatchLimited>().empty(); }));
    const std::string later = custom.write("work/later.txt", "x");
    EXPECT_TRUE(eventually([&] { return live_paths(*none.index).count(later) == 1; }));
    none.stop();
    const std::string trace = read_text(data.path("doz/search_trace.log"));
    EXPECT_NE(trace.find("cannot watch " + custom.root() + ": "), std::string::npos) << trace;
}

// The state a test once hung in: the limit ran out before the set-up reached the folder
// whose watch would have moved the generation on. The generation never moves, and the
// watcher's owner, going, still stops it and lets its watches go.
TEST(IndexWatcherInotify, TheOwnerStopsAWatcherWhoseGenerationNeverMoves) {
    TestTree t;
    TestTree data;
    ASSERT_EQ(::setenv("LOCALAPPDATA", data.root().c_str(), 1), 0);
    for (int i = 0; i < 200; ++i) {
        t.mkdir("d" + std::to_string(i));
    }
    Counter generation = make_counter(1);
    auto limited = std::make_shared<std::atomic<bool>>(false);
    {
        auto start = owned_watcher_starter(hooked_factory(
            50, [generation] { generation->store(2); }, usage_of(40, 10)));
        SearchConfig settings;
        settings.scope.custom_roots = {t.root()};
        WatchStart s{make_shared_index(), {}, settings, {}, generation, 1, make_flag(), nullptr};
        s.tx = [limited](SearchMsg&& m) {
            if (std::holds_alternative<WatchLimited>(m)) {
                limited->store(true);
            }
            return true;
        };
        start(s);
        ASSERT_TRUE(eventually([&] { return limited->load(); }));
    }
    EXPECT_EQ(generation->load(), 1u);
    EXPECT_EQ(own_watches(), 0u);
}

}  // namespace
}  // namespace doz::search
