// The screen's stacking against a real X server and window manager: managed windows
// (found as their frames, with the client's pid) and unmanaged ones, raising, moving and
// the owner property, and the wait that ends on changes only.

#include "ddesk/screen_stack.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "ddesk/desktop_windows.hpp"
#include "dtest/xsession.hpp"
#include "dtest/xvfb_fixture.hpp"

using namespace dgui;
using dtest::ColorWindow;
using dtest::kWaitMs;
using dtest::TestWindow;
using dtest::wait_until;

namespace {

// Runs each test against a session without a compositor. The window manager and other clients act
// in their own time, so most effects are polled with wait_until up to kWaitMs instead of being
// read once.
class ScreenStackTest : public dtest::XvfbTest {
  protected:
    ScreenStackTest() : XvfbTest("screen-stack", dtest::Compositor::none) {}

    // A failed create is recorded as a non-fatal failure and comes back as null, so each caller
    // asserts the pointer before using it.
    std::unique_ptr<ScreenStack> open() {
        auto s = ScreenStack::create();
        EXPECT_TRUE(s) << s.error().message();
        return s ? std::move(*s) : nullptr;
    }

    // Takes what the server reported so far.
    static void settle(ScreenStack& s) {
        // Ends once 200 ms pass without a change. An error counts as false, so a failing wait ends
        // the loop too instead of spinning.
        while (s.wait_for_change(200).value_or(false)) {
        }
    }

    // Empty means that no window is at the point. An error also gives empty, but marks the test as
    // failed.
    std::optional<StackHit> hit(ScreenStack& s, IPoint p) {
        auto h = s.topmost_at(p);
        EXPECT_TRUE(h) << h.error().message();
        return h ? *h : std::nullopt;
    }
};

TEST_F(ScreenStackTest, FindsFramesWithTheClientsPidAndUnmanagedWindowsAbove) {
    auto stack = open();
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->screen_size(), (IPoint{1920, 1080}));

    auto managed =
        TestWindow::open(x(), {.title = "managed", .pid = 4242, .rect = {100, 100, 200, 120}});
    ASSERT_TRUE(managed) << managed.error().message();
    const uint64_t client = (*managed)->id();
    std::optional<StackHit> h;
    // The window manager frames the client some time after it is mapped, so the hit is polled. The
    // assignment keeps the last hit in h, and the checks below look at the very one that matched.
    ASSERT_TRUE(wait_until(
        [&] {
            return (h = hit(*stack, {150, 150})) && h->client == client;
        },
        kWaitMs));
    EXPECT_NE(h->id, client) << "the window manager's frame is the screen's window";
    EXPECT_EQ(h->pid, 4242u);

    auto overlay = ColorWindow::open(x(), {120, 120, 30, 30}, Color::rgb(255, 0, 0));
    ASSERT_TRUE(overlay) << overlay.error().message();
    h = hit(*stack, {130, 130});
    ASSERT_TRUE(h);
    // With no frame around it, an unmanaged window is expected as both id and client, with pid 0.
    EXPECT_EQ(*h, (StackHit{(*overlay)->id(), (*overlay)->id(), 0}));
    auto r = stack->rect((*overlay)->id());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (IRect{120, 120, 30, 30}));

    // Another unmanaged window mapped over it, then the first one raised back.
    auto second = ColorWindow::open(x(), {125, 125, 30, 30}, Color::rgb(0, 255, 0));
    ASSERT_TRUE(second);
    // The two unmanaged windows overlap from 125 to 150 on both axes, so the hit at 130,130
    // depends on their stacking alone.
    EXPECT_EQ(hit(*stack, {130, 130})->id, (*second)->id());
    ASSERT_TRUE(stack->raise((*overlay)->id()));
    EXPECT_TRUE(wait_until(
        [&] {
            return hit(*stack, {130, 130})->id == (*overlay)->id();
        },
        kWaitMs));

    EXPECT_FALSE(hit(*stack, {1900, 20}).has_value()) << "the bare root is no window";
    auto gone = stack->rect(0x7ffffff);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), doz::ErrorKind::not_found);
}

TEST_F(ScreenStackTest, MovesAndSetsTheOwner) {
    auto stack = open();
    ASSERT_TRUE(stack);
    auto overlay = ColorWindow::open(x(), {300, 300, 40, 40}, Color::rgb(0, 0, 255));
    ASSERT_TRUE(overlay);
    // Only a position is passed; the 40 x 40 size has to survive the move.
    ASSERT_TRUE(stack->move((*overlay)->id(), {500, 600}));
    EXPECT_TRUE(wait_until(
        [&] {
            auto r = stack->rect((*overlay)->id());
            return r && *r == (IRect{500, 600, 40, 40});
        },
        kWaitMs));

    auto owned = TestWindow::open(x(), {.title = "owned", .map = false});
    ASSERT_TRUE(owned);
    auto desk = DesktopWindows::create();
    ASSERT_TRUE(desk);
    // The real owner comes first, so that the 0 after it has something to clear. The result is
    // read back through DesktopWindows, not through the stack that wrote it.
    for (uint64_t owner : {uint64_t((*overlay)->id()), uint64_t(0)}) {
        ASSERT_TRUE(stack->set_transient_for((*owned)->id(), owner));
        EXPECT_TRUE(wait_until(
            [&] {
                auto info = (*desk)->info((*owned)->id());
                return info && info->transient_for == owner;
            },
            kWaitMs))
            << owner;
    }
}

TEST_F(ScreenStackTest, WaitEndsOnRealChangesAndOnWake) {
    auto stack = open();
    ASSERT_TRUE(stack);
    // Reports left over from the start would end the next wait early and fail it.
    settle(*stack);
    EXPECT_EQ(stack->wait_for_change(100), doz::Result<bool>(false)) << "nothing changed";

    // The delay lets the main thread normally be inside its wait when wake() comes. No window
    // changes here, so wake() alone has to end that wait with true.
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stack->wake();
    });
    EXPECT_EQ(stack->wait_for_change(-1), doz::Result<bool>(true));
    waker.join();

    auto overlay = ColorWindow::open(x(), {10, 10, 20, 20}, Color::rgb(0, 255, 0));
    ASSERT_TRUE(overlay);
    EXPECT_EQ(stack->wait_for_change(kWaitMs), doz::Result<bool>(true)) << "a map";
    // Opening a window can cause several reports; one left over would pass for the move below.
    settle(*stack);

    // A move from another connection ends a wait; a size the window already has changes
    // nothing and does not.
    auto other = open();
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->move((*overlay)->id(), {40, 10}));
    EXPECT_EQ(stack->wait_for_change(kWaitMs), doz::Result<bool>(true)) << "a real move";
    settle(*stack);
    // The window was opened at 20 x 20, so this request alters nothing. Success here is the wait
    // running out, hence the short 300 ms limit instead of kWaitMs.
    x().run({"xdotool", "windowsize", std::to_string((*overlay)->id()), "20", "20"});
    EXPECT_EQ(stack->wait_for_change(300), doz::Result<bool>(false)) << "a size it has";

    ASSERT_TRUE(stack->watch((*overlay)->id()));
    auto gone = stack->watch(0x7ffffff);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), doz::ErrorKind::not_found);
}

}  // namespace
