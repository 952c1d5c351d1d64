// The keeper's and the follower's rules against a desktop in memory: which windows over
// the tile make it rise, and how an auto-hiding dock's moves take the tile's owner away
// and give it back, re-centre the tile and pace the redraw requests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tile/follower.hpp"
#include "tile/keeper.hpp"

namespace doz::box {
namespace {

// Both ids are non-zero because the fake reads 0 as "no window": an owner of 0 is no owner, and a
// tile of 0 is refused by the owner calls.
constexpr uint64_t kTile = 7;
constexpr uint64_t kDock = 40;

// A desktop in memory. The owner rules behave as the real ones: a dock showing less than
// 4 pixels is declined, and only the call that takes the owner away reports it.
struct FakeProbe final : TileProbe {
    // The bottom edge that dock positions are measured from: a 40 px dock at y 1040 ends exactly
    // on it, and at y 1078 only 2 pixels show.
    int screen_h = 1080;
    std::map<uint64_t, dgui::IRect> rects;
    std::optional<TopWindow> top;
    TaskbarLook bar;
    uint64_t owner = 0;

    // From here down to the counters are records of what the code under test called, in call
    // order, for the tests to compare.
    std::vector<dgui::IPoint> asked_at;
    std::vector<uint64_t> raised;
    std::vector<std::pair<uint64_t, dgui::IPoint>> moves;
    std::vector<std::string> traces;
    int redraws = 0;
    int own_calls = 0;

    // The thread test hands its probe over to the worker and can't read the fields above from its
    // own thread, so these point at atomics that the test owns.
    std::atomic<int>* raise_count = nullptr;  // for the thread test
    std::atomic<bool>* destroyed = nullptr;

    ~FakeProbe() override {
        if (destroyed)
            destroyed->store(true);
    }

    dgui::IPoint screen_size() override { return {1920, screen_h}; }
    // A window without an entry in `rects` counts as unreadable. Tests get that case by leaving
    // the entry out.
    std::optional<dgui::IRect> window_rect(uint64_t id) override {
        auto it = rects.find(id);
        if (it == rects.end())
            return std::nullopt;
        return it->second;
    }
    // The answer doesn't depend on the point. The point is recorded instead, so a test can check
    // where the keeper looked.
    std::optional<TopWindow> window_at(dgui::IPoint p) override {
        asked_at.push_back(p);
        return top;
    }
    TaskbarLook taskbar() override { return bar; }
    void raise(uint64_t id) override {
        raised.push_back(id);
        if (raise_count)
            ++*raise_count;
    }
    // The new place is written back to `rects`, so the next look sees the tile where it was put
    // and not at its old offset. Width and height stay as they were.
    void move(uint64_t id, dgui::IPoint p) override {
        moves.push_back({id, p});
        rects[id].x = p.x;
        rects[id].y = p.y;
    }
    // With the 1080 px screen a dock at y 1078 shows 2 pixels and is declined, leaving the owner
    // unchanged, while one at 1060 shows 20 and becomes the owner.
    void own_to_taskbar(uint64_t tile, const TaskbarLook& b) override {
        ++own_calls;
        if (tile == 0 || b.kind != TaskbarLook::Kind::found || screen_h - b.rect.y < 4)
            return;
        owner = b.id;
    }
    // True comes back only when there was an owner to remove. The tests that count "owner cleared"
    // traces rest on this.
    bool clear_owner(uint64_t tile) override {
        if (tile == 0 || owner == 0)
            return false;
        owner = 0;
        return true;
    }
    void trace(std::string_view m) override { traces.emplace_back(m); }
    void request_redraw() override { ++redraws; }
    // Ignores the asked timeout and sleeps 1 ms, so a keeper thread goes round quickly without
    // spinning. Because the wait ends by itself, wake() has nothing to do.
    void wait_for_change(int) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void wake() override {}
};

// The rectangle is x, y, width, height, so the dock spans the whole 1920 px width and `y` is its
// top edge.
TaskbarLook dock_at(int y, int h) {
    return {TaskbarLook::Kind::found, kDock, dgui::IRect{0, y, 1920, h}};
}

// [SECTION] Keeper

TEST(TileKeeper, RaisesOnlyOverAnotherProgramsWindowAtTheCentre) {
    // The id of the window seen on top differs from the dock's own id here. The third value of
    // TopWindow names the dock, and that is what has to match the tile's parent.
    constexpr uint64_t kDockFrame = 41;
    struct Case {
        const char* name;
        bool visible;
        uint64_t tile;
        bool readable;
        std::optional<TopWindow> top;
        uint64_t parent;  // the dock window holding the tile
        bool raises;
    };
    // Each row that must not raise differs from the first in one condition. The tile's own row
    // keeps the flag true, so only comparing ids can rule it out, while the panel's row has
    // another id and is ruled out by the flag.
    const Case cases[] = {
        {"another program's window", true, kTile, true, TopWindow{99, true}, 0, true},
        {"the tile itself on top", true, kTile, true, TopWindow{kTile, true}, 0, false},
        {"the box's own panel", true, kTile, true, TopWindow{98, false}, 0, false},
        {"nothing but the root", true, kTile, true, std::nullopt, 0, false},
        {"tile meant to be hidden", false, kTile, true, TopWindow{99, true}, 0, false},
        {"no tile window", true, 0, true, TopWindow{99, true}, 0, false},
        {"tile rectangle unreadable", true, kTile, false, TopWindow{99, true}, 0, false},
        {"the framed dock holding the tile", true, kTile, true, TopWindow{kDockFrame, true, kDock},
         kDock, false},
        {"the dock holding the tile", true, kTile, true, TopWindow{kDock, true, kDock}, kDock,
         false},
        {"a dock the tile is not in", true, kTile, true, TopWindow{kDockFrame, true, kDock}, 0,
         true},
        {"another window over the held tile", true, kTile, true, TopWindow{99, true, 99}, kDock,
         true},
    };
    // Probe and shared state are built anew for each row, so a raise recorded for one row can't
    // satisfy the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProbe probe;
        TileShared shared;
        shared.tile_visible = c.visible;
        shared.tile_id = c.tile;
        shared.tile_parent = c.parent;
        if (c.readable)
            probe.rects[kTile] = {1204, 1040, 42, 40};
        probe.top = c.top;
        EXPECT_EQ(keeper_check(probe, shared), c.raises);
        // Compares the whole list, so a second raise or a raise of some other window fails as
        // well.
        EXPECT_EQ(probe.raised, c.raises ? std::vector<uint64_t>{kTile} : std::vector<uint64_t>{});
    }
}

TEST(TileKeeper, LooksAtTheCentreTruncated) {
    struct Case {
        dgui::IRect rect;
        dgui::IPoint centre;
    };
    // The last row tells two formulas apart: the edges -5 and 4 sum to -1 and halve to 0, whereas
    // -5 + 9 / 2 would give -1.
    const Case cases[] = {
        {{1204, 1040, 42, 40}, {1225, 1060}},
        {{10, 20, 5, 3}, {12, 21}},
        {{-5, -5, 9, 9}, {0, 0}},  // (-1) / 2 truncates toward zero
    };
    for (const Case& c : cases) {
        FakeProbe probe;
        TileShared shared;
        shared.tile_visible = true;
        shared.tile_id = kTile;
        probe.rects[kTile] = c.rect;
        // No window is set on top, so nothing is raised and the result is of no interest. The call
        // is made for the point it asks about.
        keeper_check(probe, shared);
        ASSERT_EQ(probe.asked_at.size(), 1u);
        EXPECT_EQ(probe.asked_at[0], c.centre);
    }
}

TEST(TileKeeper, ThreadRaisesUntilItsHandleIsDropped) {
    TileShared shared;
    shared.tile_visible = true;
    shared.tile_id = kTile;
    std::atomic<int> raises{0};
    std::atomic<bool> destroyed{false};
    // The factory gives the probe away, and from then on the test follows it only through the two
    // atomics. These and `shared` are declared before the worker, so they are destroyed after it.
    auto worker = start_tile_keeper(shared, [&]() -> Result<std::unique_ptr<TileProbe>> {
        auto p = std::make_unique<FakeProbe>();
        p->rects[kTile] = {0, 0, 40, 40};
        p->top = TopWindow{99, true};
        p->raise_count = &raises;
        p->destroyed = &destroyed;
        return std::unique_ptr<TileProbe>(std::move(p));
    });
    ASSERT_TRUE(worker.has_value());
    // Polls for up to 12000 × 5 ms = 60 s. Three raises show that the thread keeps checking and
    // doesn't stop after its first success.
    for (int i = 0; i < 12000 && raises.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(raises.load(), 3);
    *worker = Worker();  // drops the handle
    // The probe's destruction is the sign that the thread has let go of it. It is polled, so the
    // thread may end a little after the handle is dropped.
    for (int i = 0; i < 12000 && !destroyed.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(destroyed.load());
}

// [SECTION] Follower

struct FollowerRig {
    // The follower is built from the two members above it and must stay below them. Tests change
    // `probe` and `shared` directly between looks and expect the follower to see it.
    FakeProbe probe;
    TileShared shared;
    TileFollower follower{probe, shared, 0};
    // Starts from the resting state: the tile is centred on a 40 px dock at 1040 and already owned
    // by it, so a first look at that dock moves nothing.
    FollowerRig() {
        shared.tile_id = kTile;
        probe.rects[kTile] = {1204, 1040, 42, 40};
        probe.owner = kDock;
    }
    // One step of the follower at time `t` in milliseconds. Time comes only from the argument, so
    // no test here has to sleep.
    void look(int64_t t, TaskbarLook b) {
        probe.bar = b;
        follower.look(t);
    }
};

TEST(TileFollower, DockSlidingAwayTakesTheOwnerOnceAndKeepsItAwayWhileHidden) {
    FollowerRig rig;
    rig.look(0, dock_at(1040, 40));
    EXPECT_FALSE(rig.shared.bar_moving);
    EXPECT_EQ(rig.probe.owner, kDock);
    // 40 - 2 = 38 pixels must show; 39 do.
    rig.look(8, dock_at(1041, 40));
    EXPECT_FALSE(rig.shared.bar_moving);
    // 1080 - 1050 leaves 30 pixels showing, below the 38 needed, so the dock counts as moving and
    // the owner goes at once.
    rig.look(16, dock_at(1050, 40));
    EXPECT_TRUE(rig.shared.bar_moving);
    EXPECT_EQ(rig.probe.owner, 0u);
    // The dock keeps sliding, but the owner is already gone, so these looks must add no second
    // trace.
    rig.look(24, dock_at(1066, 40));
    rig.look(32, dock_at(1078, 40));
    EXPECT_EQ(rig.probe.traces, std::vector<std::string>{"tile owner cleared (bar moving)"});
    // Still and hidden: after 120 ms the owner is offered back, and declined.
    rig.look(140, dock_at(1078, 40));
    // The last change was at 32, so 140 is 108 ms later and too early. The look at 152 is exactly
    // 120 ms after it and ends the move.
    EXPECT_TRUE(rig.shared.bar_moving);
    rig.look(152, dock_at(1078, 40));
    EXPECT_FALSE(rig.shared.bar_moving);
    EXPECT_EQ(rig.probe.owner, 0u);
    EXPECT_EQ(rig.probe.traces.size(), 1u);
}

TEST(TileFollower, DockBackOnScreenGivesTheOwnerBack) {
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, TaskbarLook>> looks;
        uint64_t owner;
        bool moving;
    };
    // The looks at 1060 show 20 pixels: too few to return the owner during the move, enough for
    // the fake to accept it after 120 ms of rest (8 to 128). The dock first seen at 2 px is wholly
    // on screen by its own height, so that height alone can't decide that it is back.
    const Case cases[] = {
        {"at the first rectangle fully on screen",
         {{0, dock_at(1078, 40)}, {8, dock_at(1060, 40)}, {16, dock_at(1040, 40)}},
         kDock,
         false},
        {"not before it shows",
         {{0, dock_at(1078, 40)}, {8, dock_at(1060, 40)}, {16, dock_at(1060, 40)}},
         0,
         true},
        {"120 ms after it stops partly on screen",
         {{0, dock_at(1078, 40)}, {8, dock_at(1060, 40)}, {128, dock_at(1060, 40)}},
         kDock,
         false},
        // A dock that hides by shrinking to 2 pixels and grows back.
        {"a shrinking dock grown back",
         {{0, dock_at(1040, 40)}, {8, dock_at(1078, 2)}, {16, dock_at(1040, 40)}},
         kDock,
         false},
        {"a dock first seen shrunk, below a 40 px tile",
         {{0, dock_at(1078, 2)}, {8, dock_at(1078, 2)}},
         0,
         true},
        {"a shrinking dock still shrunk",
         {{0, dock_at(1040, 40)}, {8, dock_at(1078, 2)}, {200, dock_at(1078, 2)}},
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FollowerRig rig;
        // Overrides the rig's owner, so an owner at the end can only have been given back by the
        // follower.
        rig.probe.owner = 0;
        for (const auto& [t, b] : c.looks)
            rig.look(t, b);
        EXPECT_EQ(rig.probe.owner, c.owner);
        EXPECT_EQ(rig.shared.bar_moving, c.moving);
    }
}

TEST(TileFollower, ShrinkingDockCountsAsAwayOncePerRemoval) {
    FollowerRig rig;
    rig.look(0, dock_at(1040, 40));
    rig.look(8, dock_at(1078, 2));
    EXPECT_TRUE(rig.shared.bar_moving);
    // Growing back returns the owner, so the second shrink has one to take away again. That is why
    // two traces are expected.
    rig.look(16, dock_at(1040, 40));
    rig.look(24, dock_at(1078, 2));
    EXPECT_EQ(rig.probe.traces.size(), 2u);

    // First seen shrunk while the tile has an owner: the owner goes, traced.
    FollowerRig hidden;
    hidden.look(0, dock_at(1078, 2));
    EXPECT_EQ(hidden.probe.owner, 0u);
    EXPECT_EQ(hidden.probe.traces, std::vector<std::string>{"tile owner cleared (bar moving)"});
}

TEST(TileFollower, RecentresTheTileFromTwoPixelsOff) {
    struct Case {
        int tile_y;
        std::optional<int> moved_to;
    };
    // A 40 px dock at 1040 centres a 40 px tile at 1040.
    const Case cases[] = {{1040, {}},   {1041, {}},   {1039, {}},
                          {1042, 1040}, {1038, 1040}, {1000, 1040}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tile_y);
        FollowerRig rig;
        rig.probe.rects[kTile] = {1204, c.tile_y, 42, 40};
        rig.look(0, dock_at(1040, 40));
        if (c.moved_to) {
            ASSERT_EQ(rig.probe.moves.size(), 1u);
            // Only y is corrected; x stays at the tile's 1204.
            EXPECT_EQ(rig.probe.moves[0].second, (dgui::IPoint{1204, *c.moved_to}));
        } else {
            EXPECT_TRUE(rig.probe.moves.empty());
        }
    }
    // The wanted top truncates toward zero: (2 - 40) / 2 = -19 below a 2 px dock's top.
    FollowerRig rig;
    rig.look(0, dock_at(1078, 2));
    ASSERT_EQ(rig.probe.moves.size(), 1u);
    EXPECT_EQ(rig.probe.moves[0].second.y, 1059);
}

// A tile inside the dock's window goes with the dock: the follower does not move it, and
// still takes the owner away and asks for frames while the dock shrinks and grows.
TEST(TileFollower, LeavesATileHeldByTheDockWhereItIs) {
    FollowerRig rig;
    rig.shared.tile_parent = kDock;
    // 40 pixels above the centred place, an offset that makes the follower move a free tile.
    rig.probe.rects[kTile] = {1204, 1000, 42, 40};
    rig.look(0, dock_at(1040, 40));
    rig.probe.rects[kTile] = {1204, 1078, 42, 40};
    rig.look(20, dock_at(1078, 2));
    EXPECT_TRUE(rig.probe.moves.empty());
    EXPECT_TRUE(rig.shared.bar_moving);
    EXPECT_EQ(rig.probe.owner, 0u);
    // Both looks bring a changed rectangle and lie 20 ms apart, more than the 16 ms pace, so each
    // one asks for a frame.
    EXPECT_EQ(rig.probe.redraws, 2);
}

TEST(TileFollower, AsksForAFrameAtMostEvery16MsAndOnlyOnChanges) {
    FollowerRig rig;
    int y = 1040;
    std::vector<int> asked;
    // The dock moves one pixel at each look, so every look is a change. Those at 8, 24 and 40 come
    // only 8 ms after a request and are held back.
    for (int64_t t = 0; t <= 40; t += 8) {
        const int before = rig.probe.redraws;
        rig.look(t, dock_at(y++, 40));
        if (rig.probe.redraws > before)
            asked.push_back(int(t));
    }
    EXPECT_EQ(asked, (std::vector<int>{0, 16, 32}));
    const int before = rig.probe.redraws;
    // `y` was advanced after its last use, so y - 1 is the rectangle seen at 40. The pace would
    // allow a request by now, but nothing has changed.
    rig.look(100, dock_at(y - 1, 40));  // unchanged
    EXPECT_EQ(rig.probe.redraws, before);
}

TEST(TileFollower, RestAndAMissingDockClearMovingAndForgetTheRectangle) {
    // Both ways of losing the dock must leave the same state, so one body checks them: rest(), and
    // a look that finds no dock.
    for (bool rest : {true, false}) {
        SCOPED_TRACE(rest ? "auto-hide off" : "no dock");
        FollowerRig rig;
        rig.look(0, dock_at(1040, 40));
        rig.look(8, dock_at(1060, 40));
        ASSERT_TRUE(rig.shared.bar_moving);
        if (rest)
            rig.follower.rest();
        else
            rig.look(16, TaskbarLook{});
        EXPECT_FALSE(rig.shared.bar_moving);
        EXPECT_TRUE(rig.follower.needs_next_look());
        // The same rectangle again is a change: the owner rules run afresh.
        rig.look(24, dock_at(1060, 40));
        // Had the old rectangle been remembered, this look would count as unchanged and the flag
        // would stay false.
        EXPECT_TRUE(rig.shared.bar_moving);
    }
}

TEST(TileFollower, UnreadableDockKeepsTheState) {
    FollowerRig rig;
    rig.look(0, dock_at(1040, 40));
    rig.look(8, dock_at(1060, 40));
    // 192 ms have passed since the last change, enough to end a move, yet a look that can't read
    // the dock must decide nothing.
    rig.look(200, TaskbarLook{TaskbarLook::Kind::unreadable});
    EXPECT_TRUE(rig.shared.bar_moving);
    rig.look(208, dock_at(1060, 40));  // unchanged since the last readable look
    // The rectangle from 8 is still remembered, so it has been still for 200 ms and the move ends.
    // Had it been forgotten, the look would count as a change and the flag would stay true.
    EXPECT_FALSE(rig.shared.bar_moving);
}

}  // namespace
}  // namespace doz::box
