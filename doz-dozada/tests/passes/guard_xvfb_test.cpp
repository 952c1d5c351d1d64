// The window guard and the full-screen check against a real window manager: openbox under
// a private Xvfb, a plain client window standing in for the island's, another program's
// window above it, and the states and hints changed from outside with wmctrl and xprop.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ddesk/desktop_windows.hpp"
#include "dtest/xvfb_fixture.hpp"
#include "passes/fullscreen.hpp"
#include "passes/zorder_guard.hpp"

namespace doz::dozada {
namespace {

using dgui::MotifHints;
using dgui::WmState;
using dtest::TestWindow;
using namespace std::chrono_literals;

constexpr auto kWait = std::chrono::milliseconds(dtest::kWaitMs);

std::string hex(uint64_t id) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(id));
    return buf;
}

class GuardXvfb : public dtest::XvfbTest {
  protected:
    GuardXvfb() : XvfbTest("doz-island-guard") {}
    void SetUp() override {
        dtest::XvfbTest::SetUp();
        if (HasFatalFailure())
            return;
        auto desk = dgui::DesktopWindows::create(x().display());
        ASSERT_TRUE(desk) << desk.error().message();
        desk_ = std::move(*desk);
        island_ = open({.title = "zudor",
                        .instance = "doz-dozada",
                        .class_name = "doz-dozada",
                        .rect = {810, 8, 300, 34}});
        ASSERT_TRUE(island_);
    }
    void TearDown() override {
        windows_.clear();
        desk_.reset();
        dtest::XvfbTest::TearDown();
    }

    TestWindow* open(const dtest::TestWindowOptions& o) {
        auto w = TestWindow::open(x(), o);
        EXPECT_TRUE(w) << (w ? "" : w.error().message());
        if (!w)
            return nullptr;
        windows_.push_back(std::move(*w));
        return windows_.back().get();
    }

    // Looks 50 ms apart until `done` holds, the guard left alone.
    bool wait_for(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < end) {
            if (done())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Runs the guard one period after another (50 ms apart) until `done` holds.
    bool guard_until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < end) {
            now_ += kZOrderCheckPeriod;
            guard_z_order(guard_, *desk_, now_, log_);
            if (done())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    bool island_on_top() {
        auto s = desk_->stacking();
        return s && !s->empty() && s->back() == island_->id();
    }
    bool styled() {
        auto st = desk_->states(island_->id());
        auto hints = desk_->motif_hints(island_->id());
        return st && (kIslandStates - *st).empty() && hints && *hints &&
               ((*hints)->flags & MotifHints::kDecorations) && (*hints)->decorations == 0;
    }
    size_t count(const std::string& line) const {
        return size_t(std::count(logs_.begin(), logs_.end(), line));
    }

    std::unique_ptr<dgui::DesktopWindows> desk_;
    std::vector<std::unique_ptr<TestWindow>> windows_;
    TestWindow* island_ = nullptr;
    uint64_t hwnd_ = 0;
    std::optional<Instant> checked_at_, stamp_;
    ZOrderGuard guard_{hwnd_, checked_at_, stamp_};
    Instant now_ = Instant(1h);
    std::vector<std::string> logs_;
    LogFn log_ = [this](std::string_view l) { logs_.emplace_back(l); };
};

TEST_F(GuardXvfb, AdoptionStylesTheWindowAndTheGuardRaisesItOverACoveringWindow) {
    ASSERT_TRUE(adopt_dozada_window(guard_, *desk_, island_->id(), log_));
    EXPECT_EQ(logs_,
              (std::vector<std::string>{"frame styles stripped",
                                        "window ready hwnd=" + std::to_string(island_->id())}));
    EXPECT_TRUE(guard_until([&] { return styled(); }));

    // Another always-on-top window over the island's centre.
    TestWindow* cover = open({.title = "note",
                              .instance = "xmessage",
                              .class_name = "Xmessage",
                              .rect = {880, 0, 200, 120}});
    ASSERT_TRUE(cover);
    // openbox puts a window that turns always-on-top under the focused window of that
    // layer. Whether it focused the new note first is up to its timing, so the island
    // has the focus here, and the note goes up, as its own program would, until it covers.
    ASSERT_TRUE(desk_->activate(island_->id()));
    ASSERT_TRUE(wait_for([&] {
        auto a = desk_->active();
        return a && *a == island_->id();
    }));
    ASSERT_TRUE(desk_->change_states(cover->id(), {WmState::above}, {}));
    ASSERT_TRUE(wait_for([&] {
        if (auto st = desk_->states(cover->id()); st && !st->has(WmState::above))
            (void)desk_->change_states(cover->id(), {WmState::above}, {});
        auto s = desk_->stacking();
        if (s && !s->empty() && s->back() == cover->id())
            return true;
        (void)desk_->raise(cover->id());
        return false;
    })) << "the note never went over the island";
    const std::string covered =
        "z-order: covered by Xmessage (hwnd=" + std::to_string(cover->id()) + "); re-raising";
    EXPECT_TRUE(guard_until([&] { return count(covered) > 0 && island_on_top(); }))
        << "lines: " << logs_.size();
}

TEST_F(GuardXvfb, AWindowOverTheEdgeOnlyIsLeftAlone) {
    ASSERT_TRUE(adopt_dozada_window(guard_, *desk_, island_->id(), log_));
    ASSERT_TRUE(guard_until([&] { return styled(); }));
    TestWindow* edge = open({.title = "edge",
                             .instance = "xmessage",
                             .class_name = "Xmessage",
                             .rect = {700, 0, 140, 120}});
    ASSERT_TRUE(edge);
    ASSERT_TRUE(desk_->change_states(edge->id(), {WmState::above}, {}));
    // A restyle of the island on a loaded machine may lift it over the edge window: the
    // edge goes up again, as its own program would, until it is on top.
    ASSERT_TRUE(guard_until([&] {
        auto s = desk_->stacking();
        if (s && !s->empty() && s->back() == edge->id())
            return true;
        (void)desk_->raise(edge->id());
        return false;
    }));
    logs_.clear();
    for (int i = 0; i < 8; ++i)
        guard_until([] { return true; });
    // A late window-manager pass may make the guard restyle; only a raise would be wrong.
    EXPECT_EQ(std::count_if(logs_.begin(), logs_.end(),
                            [](const std::string& l) { return l.starts_with("z-order: covered"); }),
              0)
        << logs_.front();
}

TEST_F(GuardXvfb, StatesAndDecorationsChangedFromOutsideAreRestored) {
    ASSERT_TRUE(adopt_dozada_window(guard_, *desk_, island_->id(), log_));
    ASSERT_TRUE(guard_until([&] { return styled(); }));
    logs_.clear();

    // The window manager takes the state off first; the guard then puts it back.
    ASSERT_EQ(x().run({"wmctrl", "-i", "-r", hex(island_->id()), "-b", "remove,skip_taskbar"}), 0);
    const auto end = std::chrono::steady_clock::now() + kWait;
    bool removed = false;
    while (!removed && std::chrono::steady_clock::now() < end) {
        auto st = desk_->states(island_->id());
        removed = st && !st->has(WmState::skip_taskbar);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(removed) << "wmctrl's change was never seen";
    EXPECT_TRUE(guard_until([&] { return styled(); }));

    ASSERT_EQ(x().run({"xprop", "-id", hex(island_->id()), "-f", "_MOTIF_WM_HINTS", "32c", "-set",
                       "_MOTIF_WM_HINTS", "2, 0, 1, 0, 0"}),
              0);
    EXPECT_TRUE(guard_until([&] { return count("frame styles stripped") > 0 && styled(); }));
}

TEST_F(GuardXvfb, FullScreenAndMaximisedWindowsPark) {
    BehaviorCfg behavior;
    FullscreenInput in{.own = island_->id(),
                       .monitor_rect = {0, 0, 1920, 1080},
                       .work_rect = {0, 0, 1920, 1080},
                       .behavior = &behavior};
    TestWindow* video = open({.title = "video", .instance = "mpv", .class_name = "mpv"});
    ASSERT_TRUE(video);
    ASSERT_TRUE(desk_->activate(video->id()));
    auto wait = [&](bool want) {
        const auto end = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < end) {
            if (fullscreen_now(*desk_, in) == want)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    EXPECT_TRUE(wait(false));
    ASSERT_EQ(x().run({"wmctrl", "-i", "-r", hex(video->id()), "-b", "add,fullscreen"}), 0);
    EXPECT_TRUE(wait(true));
    ASSERT_EQ(x().run({"wmctrl", "-i", "-r", hex(video->id()), "-b", "remove,fullscreen"}), 0);
    EXPECT_TRUE(wait(false));
    // Maximised, it covers the collapsed capsule's place.
    ASSERT_EQ(x().run({"wmctrl", "-i", "-r", hex(video->id()), "-b",
                       "add,maximized_vert,maximized_horz"}),
              0);
    EXPECT_TRUE(wait(true));
}

}  // namespace
}  // namespace doz::dozada
