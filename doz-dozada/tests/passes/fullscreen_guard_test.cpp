// The full-screen check and the window guard over the in-memory desktop.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dtest/desktop_windows_fake.hpp"
#include "passes/fullscreen.hpp"
#include "passes/zorder_guard.hpp"

namespace doz::dozada {
namespace {

using dgui::WindowInfo;
using dgui::WmState;
using dgui::WmStates;
using dtest::FakeDesktopWindows;
using namespace std::chrono_literals;

// Runs the full-screen check and the window guard over FakeDesktopWindows, where a test places
// windows, picks the active one and reads back the requests made. The full-screen tests pass a
// FullscreenInput and compare the answer, with the caller keeping the parked flag between calls.
// The guard tests first adopt the island's window and then call guard_z_order, which works on the
// window id and time stamps held by the fixture. Time is an argument, so the interval tests do not
// wait.
constexpr dgui::WindowId kOwn = 42;

// Builds an ordinary mapped window. The frame is x, y, width and height, not edges, and the id
// also gives the title and pid, so windows with different ids can be told apart.
WindowInfo client(dgui::WindowId id, dgui::IRect frame, std::string cls = "App",
                  WmStates states = {}, dgui::WindowType type = dgui::WindowType::normal) {
    WindowInfo w;
    w.id = id;
    w.class_name = std::move(cls);
    w.title = "window " + std::to_string(id);
    w.pid = 1000 + uint32_t(id);
    w.state = dgui::ClientState::normal;
    w.viewable = true;
    w.frame = frame;
    w.states = states;
    w.type = type;
    return w;
}

// ---------------------------------------------------------------------------
// Full-screen check

struct FullscreenFixture {
    FakeDesktopWindows desk;
    BehaviorCfg behavior;
    // The input points at the behavior member of this same object, so a changed setting is seen by
    // the next check. A copied fixture would still point at the original's settings.
    FullscreenInput in{.own = kOwn,
                       .monitor_rect = {0, 0, 1920, 1080},
                       .work_rect = {0, 0, 1920, 1040},
                       .scale = 1.0f,
                       .expanded = false,
                       .behavior = &behavior};
    FullscreenFixture() {
        desk.add_window(client(kOwn, {810, 8, 300, 34}, "zudor", {WmState::above}));
    }
};

TEST(Fullscreen, CapsuleRectIsTheCollapsedPlace) {
    FullscreenFixture f;
    // At scale 1 the capsule is 300 by 34, centred and 8 px below the work area's top: (1920 -
    // 300) / 2 = 810, and 8 + 34 = 42.
    EXPECT_EQ(capsule_screen_rect(f.in), (dgui::IRect::from_edges(810, 8, 1110, 42)));
    f.in.scale = 2.0f;
    f.in.monitor_rect =
        dgui::IRect::from_edges(1920, 0, 2520, 1080);  // narrow: the width keeps 24 px aside
    f.in.work_rect = dgui::IRect::from_edges(1920, 30, 2520, 1080);
    // Doubled, the width would be 600, the whole monitor, so it is cut to 552 with 24 px left on
    // each side. The top is 30 + 16 = 46 and the height 68, which gives 114.
    EXPECT_EQ(capsule_screen_rect(f.in), (dgui::IRect::from_edges(1944, 46, 2496, 114)));
}

TEST(Fullscreen, WhichActiveWindowsCount) {
    using dgui::WindowType;
    const dgui::IRect whole{0, 0, 1920, 1080};
    const WmStates maxed{WmState::maximized_vert, WmState::maximized_horz};
    struct Case {
        const char* name;
        std::optional<WindowInfo> active;  // nullopt: no active window
        bool expanded;
        bool full;
    };
    // The full-screen state counts whatever the frame or monitor. Without it the frame must reach
    // all four monitor edges within 2 px, or the window must be maximised both ways over the
    // capsule while the panel is closed. The one starting at y 30 still overlaps the capsule's
    // lowest rows, 30 to 41, yet does not count.
    const Case cases[] = {
        {"no active window", std::nullopt, false, false},
        {"full-screen state", client(1, {0, 0, 800, 600}, "Mpv", {WmState::fullscreen}), false,
         true},
        {"full-screen state on the other monitor",
         client(1, {1920, 0, 1920, 1080}, "Mpv", {WmState::fullscreen}), false, true},
        {"covers the monitor", client(1, whole), false, true},
        {"covers it within 2 px", client(1, {2, 2, 1918, 1078}), false, true},
        {"3 px short", client(1, {3, 0, 1917, 1080}), false, false},
        {"larger than the monitor", client(1, {-10, -10, 1940, 1100}), false, true},
        {"desktop class", client(1, whole, "WorkerW"), false, false},
        {"start menu class", client(1, whole, "Windows.UI.Core.CoreWindow"), false, false},
        {"desktop window", client(1, whole, "Xfdesktop", {}, WindowType::desktop), false, false},
        {"dock window", client(1, whole, "Tint2", {}, WindowType::dock), false, false},
        {"class compared exactly", client(1, whole, "workerw"), false, true},
        {"maximised over the capsule", client(1, {0, 0, 1920, 1040}, "Editor", maxed), false, true},
        {"maximised, panel open", client(1, {0, 0, 1920, 1040}, "Editor", maxed), true, false},
        {"maximised below the top strip", client(1, {0, 30, 1920, 1010}, "Editor", maxed), false,
         false},
        {"vertically maximised only",
         client(1, {0, 0, 1920, 1040}, "Editor", {WmState::maximized_vert}), false, false},
        {"large but not maximised", client(1, {0, 0, 1920, 1040}, "Editor"), false, false},
    };
    for (const Case& c : cases) {
        // A fresh desktop for each row keeps an earlier active window from deciding a later one.
        FullscreenFixture f;
        f.in.expanded = c.expanded;
        if (c.active) {
            f.desk.add_window(*c.active);
            f.desk.set_active(c.active->id);
        }
        EXPECT_EQ(fullscreen_now(f.desk, f.in), c.full) << c.name;
    }
}

TEST(Fullscreen, WindowFillingAnotherMonitorDoesNotPark) {
    // A borderless window exactly on the monitor left of or above ours starts within 2 px
    // of our left and top edges; its right or bottom edge tells it apart.
    struct Case {
        dgui::IRect ours;
        dgui::IRect window;
        bool full;
    };
    // In the first row the window's left edge 0 and top 0 pass, but its right edge 1920 falls far
    // short of 3840. The spanning window also starts at 0 and does count, because its right edge
    // reaches 3840.
    const Case cases[] = {
        {dgui::IRect::from_edges(1920, 0, 3840, 1080),
         {0, 0, 1920, 1080},
         false},  // monitor on the left
        {dgui::IRect::from_edges(0, 1080, 1920, 2160), {0, 0, 1920, 1080}, false},  // monitor above
        {dgui::IRect::from_edges(1920, 0, 3840, 1080), {1920, 0, 1920, 1080}, true},  // ours
        {dgui::IRect::from_edges(1920, 0, 3840, 1080), {0, 0, 3840, 1080}, true},  // spanning both
    };
    for (const Case& c : cases) {
        FullscreenFixture f;
        f.in.monitor_rect = c.ours;
        f.in.work_rect = c.ours;
        f.desk.add_window(client(1, c.window, "Game"));
        f.desk.set_active(1);
        EXPECT_EQ(fullscreen_now(f.desk, f.in), c.full) << c.window.x << "," << c.window.y;
    }
}

TEST(Fullscreen, OwnWindowAndLostDesktopNeverPark) {
    FullscreenFixture f;
    // This frame covers the monitor and would count for another window; the id given as own rules
    // it out.
    f.desk.add_window(client(kOwn, {0, 0, 1920, 1080}, "zudor"));
    f.desk.set_active(kOwn);
    EXPECT_FALSE(fullscreen_now(f.desk, f.in));

    f.desk.add_window(client(1, {0, 0, 1920, 1080}, "Mpv", {WmState::fullscreen}));
    f.desk.set_active(1);
    // A full-screen window is active at this point, so the false answers below come from the lost
    // connection alone.
    f.desk.set_connection_lost(true);
    EXPECT_FALSE(fullscreen_now(f.desk, f.in));
    EXPECT_FALSE(notification_busy(f.desk));
}

TEST(Fullscreen, CheckLogsEachChangeOnce) {
    FullscreenFixture f;
    std::vector<std::string> logs;
    auto log = [&](std::string_view l) { logs.emplace_back(l); };
    bool parked = false;
    // The check compares its finding with the flag passed in and returns the new one. The caller
    // has to store it, or the same change would be logged again.
    parked = check_fullscreen(f.desk, f.in, parked, log);
    EXPECT_FALSE(parked);

    f.desk.add_window(client(1, {0, 0, 1920, 1080}, "Mpv", {WmState::fullscreen}));
    f.desk.set_active(1);
    parked = check_fullscreen(f.desk, f.in, parked, log);
    // The second call passes in true and finds true, so it adds no line.
    parked = check_fullscreen(f.desk, f.in, parked, log);
    EXPECT_TRUE(parked);
    // The states to add come first and those to remove second, so this takes full-screen away.
    f.desk.change_states(1, {}, {WmState::fullscreen});
    f.desk.add_window(client(1, {100, 100, 640, 480}, "Mpv"));
    parked = check_fullscreen(f.desk, f.in, parked, log);
    EXPECT_FALSE(parked);
    EXPECT_EQ(logs,
              (std::vector<std::string>{"fullscreen=true → parked", "fullscreen=false → shown"}));

    // With hide_fullscreen off a parked island comes back without a line.
    f.desk.add_window(client(1, {0, 0, 1920, 1080}, "Mpv", {WmState::fullscreen}));
    parked = check_fullscreen(f.desk, f.in, parked, log);
    ASSERT_TRUE(parked);
    // Parking again has just logged a line; it is cleared so that the check below sees only what
    // the switched-off setting causes.
    logs.clear();
    f.behavior.hide_fullscreen = false;
    EXPECT_FALSE(check_fullscreen(f.desk, f.in, parked, log));
    EXPECT_TRUE(logs.empty());
}

// ---------------------------------------------------------------------------
// Adoption and the z-order guard

struct GuardFixture {
    FakeDesktopWindows desk;
    uint64_t hwnd = 0;
    std::optional<Instant> zorder_checked_at, dwm_applied_at;
    // The guard writes the id and both stamps through to the members above, which is how the tests
    // can read them. They are declared first so that they exist before the guard is built.
    ZOrderGuard guard{hwnd, zorder_checked_at, dwm_applied_at};
    std::vector<std::string> logs;
    // The lambda holds this, so a copied fixture would log into the original.
    LogFn log = [this](std::string_view l) { logs.emplace_back(l); };
    // Starting well past the clock's zero leaves room for the test that steps back a second.
    Instant t0 = Instant{} + 100h;

    // The shell's window as it is created: decorated, in the taskbar.
    GuardFixture() {
        desk.add_window(client(kOwn, {810, 8, 300, 34}, "zudor"));
        // The flag says the decorations field is to be heeded, and the last value, 1, turns
        // decorations on.
        desk.set_motif(kOwn, dgui::MotifHints{dgui::MotifHints::kDecorations, 0, 1});
    }
    // The stacking list runs from bottom to top, so the last entry is the uppermost window.
    dgui::WindowId top() { return desk.stacking()->back(); }
    void adopt() {
        // An ASSERT in a helper returns from the helper only; the calling test carries on after a
        // failure here.
        ASSERT_TRUE(adopt_dozada_window(guard, desk, kOwn, log));
        // Adoption leaves its own requests and log lines. Dropping them lets a test treat anything
        // it finds later as the guard's work.
        desk.clear_requests();
        logs.clear();
    }
};

TEST(WindowGuard, AdoptionRestylesOnceAndLogsReady) {
    GuardFixture f;
    // Id 0 is refused, so the caller can tell that there is no window to adopt yet.
    EXPECT_FALSE(adopt_dozada_window(f.guard, f.desk, 0, f.log));
    ASSERT_TRUE(adopt_dozada_window(f.guard, f.desk, kOwn, f.log));
    EXPECT_EQ(f.hwnd, kOwn);
    auto w = f.desk.window(kOwn);
    EXPECT_TRUE(w->states.has(WmState::skip_taskbar));
    EXPECT_TRUE(w->states.has(WmState::skip_pager));
    EXPECT_TRUE(w->states.has(WmState::above));
    auto hints = f.desk.motif_hints(kOwn);
    ASSERT_TRUE(hints && *hints);
    EXPECT_TRUE((*hints)->flags & dgui::MotifHints::kDecorations);
    EXPECT_EQ((*hints)->decorations, 0u);
    EXPECT_EQ(f.logs, (std::vector<std::string>{"frame styles stripped", "window ready hwnd=42"}));

    // The same window again: nothing; an already styled new window: only the ready line.
    f.logs.clear();
    f.desk.clear_requests();
    EXPECT_TRUE(adopt_dozada_window(f.guard, f.desk, kOwn, f.log));
    EXPECT_TRUE(f.logs.empty());
    // A different id with the right states and no decorations is adopted afresh, but there is
    // nothing to restyle.
    f.desk.add_window(client(43, {810, 8, 300, 34}, "zudor", kIslandStates));
    f.desk.set_motif(43, dgui::MotifHints{dgui::MotifHints::kDecorations, 0, 0});
    EXPECT_TRUE(adopt_dozada_window(f.guard, f.desk, 43, f.log));
    EXPECT_EQ(f.logs, std::vector<std::string>{"window ready hwnd=43"});
    // Requests were last cleared before both calls, so this covers the repeated adoption as well
    // as the new window.
    EXPECT_TRUE(f.desk.requests().empty());
}

TEST(WindowGuard, CoveringTheCentreIsAnsweredEdgeIsNot) {
    struct Case {
        const char* name;
        dgui::IRect frame;
        bool viewable;
        bool covered;
    };
    // The capsule at 810, 8 sized 300 by 34 has its centre at 960, 25. A window from x 961 misses
    // it by one pixel, and the one over the edge reaches only to x 839.
    const Case cases[] = {
        {"over the centre", {900, 0, 200, 100}, true, true},
        {"holds the centre pixel only", {960, 25, 1, 1}, true, true},
        {"over the edge", {780, 0, 60, 60}, true, false},
        {"right of the centre", {961, 0, 100, 100}, true, false},
        {"unmapped over the centre", {900, 0, 200, 100}, false, false},
    };
    for (const Case& c : cases) {
        GuardFixture f;
        f.adopt();
        WindowInfo msg = client(7, c.frame, "Xmessage", {WmState::above});
        msg.viewable = c.viewable;
        f.desk.add_window(msg);
        // Confirms that the new window really lies above ours; otherwise the rows that expect no
        // answer would prove nothing.
        ASSERT_EQ(f.top(), 7u) << c.name;
        guard_z_order(f.guard, f.desk, f.t0, f.log);
        if (c.covered) {
            EXPECT_EQ(f.logs,
                      std::vector<std::string>{"z-order: covered by Xmessage (hwnd=7); re-raising"})
                << c.name;
            EXPECT_EQ(f.top(), kOwn) << c.name;
        } else {
            EXPECT_TRUE(f.logs.empty()) << c.name;
            EXPECT_EQ(f.top(), 7u) << c.name;
        }
    }
}

TEST(WindowGuard, WindowsBelowOursAreNotCovering) {
    GuardFixture f;
    f.adopt();
    f.desk.add_window(client(8, {0, 0, 1920, 1080}, "Editor"));  // normal layer, below ours
    guard_z_order(f.guard, f.desk, f.t0, f.log);
    EXPECT_TRUE(f.logs.empty());
    // The adopted window also keeps its states and hints, so there is nothing to restore and no
    // request goes out.
    EXPECT_TRUE(f.desk.requests().empty());
}

TEST(WindowGuard, ChecksRunInTheQuarterSecondSlot) {
    GuardFixture f;
    f.adopt();
    guard_z_order(f.guard, f.desk, f.t0, f.log);
    // With both stamps empty the first call does not wait: the check runs and sets them at once.
    EXPECT_EQ(f.zorder_checked_at, f.t0);
    EXPECT_EQ(f.dwm_applied_at, f.t0);

    f.desk.add_window(client(7, {900, 0, 200, 100}, "Xmessage", {WmState::above}));
    // One millisecond short of the slot, so the covering window goes unnoticed. The call must not
    // move the stamp either, or the check at 250 ms would come too early.
    guard_z_order(f.guard, f.desk, f.t0 + 249ms, f.log);
    guard_z_order(f.guard, f.desk, f.t0 - 1s, f.log);  // a clock that went back
    EXPECT_TRUE(f.logs.empty());
    guard_z_order(f.guard, f.desk, f.t0 + 250ms, f.log);
    EXPECT_EQ(f.logs.size(), 1u);
    EXPECT_EQ(f.zorder_checked_at, f.t0 + 250ms);

    // The 10 s stamp.
    EXPECT_EQ(f.dwm_applied_at, f.t0);
    // This stamp has its own period: it stayed at t0 through the quarter-second check and moves
    // only now.
    guard_z_order(f.guard, f.desk, f.t0 + 10s, f.log);
    EXPECT_EQ(f.dwm_applied_at, f.t0 + 10s);
}

TEST(WindowGuard, StampsBeforeAdoptionAndAsksNothing) {
    GuardFixture f;
    guard_z_order(f.guard, f.desk, f.t0, f.log);
    EXPECT_EQ(f.zorder_checked_at, f.t0);
    EXPECT_EQ(f.dwm_applied_at, f.t0);
    // Without an adopted window the stamps still advance, but the desktop is not asked to change
    // anything.
    EXPECT_TRUE(f.desk.requests().empty());
}

TEST(WindowGuard, LostStatesAndDecorationsAreRestored) {
    GuardFixture f;
    f.adopt();
    f.desk.change_states(kOwn, {}, {WmState::skip_taskbar});
    // Any decorations value other than zero has to be cleared, not just the 1 the window started
    // with.
    f.desk.set_motif(kOwn, dgui::MotifHints{dgui::MotifHints::kDecorations, 0, 8});
    f.desk.clear_requests();
    guard_z_order(f.guard, f.desk, f.t0, f.log);
    EXPECT_TRUE(f.desk.window(kOwn)->states.has(WmState::skip_taskbar));
    EXPECT_EQ((*f.desk.motif_hints(kOwn))->decorations, 0u);
    // The lost state is put back without a line of its own; the single line here is the same one
    // adoption writes.
    EXPECT_EQ(f.logs, std::vector<std::string>{"frame styles stripped"});

    // A removed hint counts as decorated; a kept one is not written again.
    f.logs.clear();
    f.desk.set_motif(kOwn, std::nullopt);
    // Each further call moves on by 250 ms, since an earlier one would fall inside the slot and
    // check nothing.
    guard_z_order(f.guard, f.desk, f.t0 + 250ms, f.log);
    EXPECT_EQ(f.logs, std::vector<std::string>{"frame styles stripped"});
    f.logs.clear();
    f.desk.clear_requests();
    guard_z_order(f.guard, f.desk, f.t0 + 500ms, f.log);
    EXPECT_TRUE(f.logs.empty());
    EXPECT_TRUE(f.desk.requests().empty());
}

TEST(WindowGuard, LostDisplayIsNoCrashAndNoLine) {
    GuardFixture f;
    f.adopt();
    // The connection is cut only after adoption, so the guard has a window to look for and gets no
    // answer about it.
    f.desk.set_connection_lost(true);
    guard_z_order(f.guard, f.desk, f.t0, f.log);
    EXPECT_TRUE(f.logs.empty());
}

}  // namespace
}  // namespace doz::dozada
