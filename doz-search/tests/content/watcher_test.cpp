// The change watcher: index edits for each event kind (driven through a fake watcher
// facility, which is also the only way to reach the overflow path), and the real
// inotify watcher on a temporary tree.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_tree.hpp"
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
    Status watch_recursive(std::string_view root) override {
        std::lock_guard lock(hub_->mu);
        hub_->watched.emplace_back(root);
        return {};
    }

  private:
    std::shared_ptr<FakeHub> hub_;
};

sys::ChangeWatcherFactory fake_factory(std::shared_ptr<FakeHub> hub) {
    return [hub](sys::ChangeHandler h) -> Result<std::unique_ptr<sys::ChangeWatcher>> {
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
    std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<SearchMsg>> msgs = std::make_shared<std::vector<SearchMsg>>();
    std::thread thread;

    void start(std::string root, sys::ChangeWatcherFactory factory,
               std::vector<std::string> exclude = {}) {
        SearchConfig settings;
        settings.scope.custom_roots = {std::move(root)};
        settings.scope.exclude = std::move(exclude);
        WatchStart s{index, {}, settings, {}, generation, 1, dirty};
        s.tx = [mu = mu, msgs = msgs](SearchMsg&& m) {
            std::lock_guard lock(*mu);
            msgs->push_back(std::move(m));
            return true;
        };
        thread = std::thread([s, factory] { index_watcher_thread(s, factory); });
    }
    std::vector<RebuildRequest> rebuilds() {
        std::lock_guard lock(*mu);
        std::vector<RebuildRequest> out;
        for (const SearchMsg& m : *msgs) {
            if (auto* r = std::get_if<RebuildRequest>(&m)) {
                out.push_back(*r);
            }
        }
        return out;
    }
    void stop() {
        if (thread.joinable()) {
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
    h.start(t.root(), [](sys::ChangeHandler) -> Result<std::unique_ptr<sys::ChangeWatcher>> {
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

}  // namespace
}  // namespace doz::search
