// What the clipboard listener costs at its edges: leaving the process right after
// dropping it, and an owner that re-claims the clipboard without pause. Both against a
// real X server (Xvfb).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../support/peers.hpp"
#include "../support/test_support.hpp"
#include "clipboard/capture.hpp"
#include "x11_owner.hpp"  // Xlib after gtest: its macros clash with gtest's names

#include <dirent.h>

namespace doz::dozada {
namespace {

using testing::Desktop;

int thread_count() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        ::closedir(d);
    }
    return n;
}

// Claims CLIPBOARD every 2 ms from its own connection and never answers a request, so
// every capture it provokes waits for its time-outs.
class Reclaimer {
  public:
    Reclaimer() {
        XInitThreads();
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_)
            return;
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        thread_ = std::thread([this] {
            Atom clipboard = XInternAtom(dpy_, "CLIPBOARD", False);
            while (!stop_) {
                XSetSelectionOwner(dpy_, clipboard, None, CurrentTime);
                XSetSelectionOwner(dpy_, clipboard, win_, CurrentTime);
                XFlush(dpy_);
                while (XPending(dpy_) > 0) {
                    XEvent ev;
                    XNextEvent(dpy_, &ev);
                }
                ++claims_;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~Reclaimer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (dpy_)
            XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }
    int claims() const { return claims_; }

  private:
    Display* dpy_ = nullptr;
    Window win_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> claims_{0};
    std::thread thread_;
};

TEST(ClipboardListenerExit, DropThenExitEndsCleanlyEveryTime) {
    Desktop xvfb(/*window_manager=*/false);
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    std::vector<std::string> failures =
        testing::unclean_exits(DOZ_CLIP_EXIT_PROBE, 40, std::chrono::seconds(30));
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST(ClipboardListenerBounds, OwnerReclaimingEvery2msCostsBoundedThreadsAndConnections) {
    Desktop xvfb(/*window_manager=*/false);
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    auto listener = start_clipboard_listener(true);
    ASSERT_TRUE(listener);
    ASSERT_TRUE(testing::eventually([&] { return listener->has_window(); }));
    const int baseline = thread_count();
    int most = baseline;
    {
        Reclaimer storm;
        ASSERT_TRUE(storm.ok());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            most = std::max(most, thread_count());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_GT(storm.claims(), 100);
        // The reclaimer's own thread plus at most kMaxCaptures captures.
        EXPECT_LE(most - baseline, 1 + kMaxCaptures) << "threads grew from " << baseline;
        EXPECT_TRUE(testing::run_ok("xdpyinfo")) << "the display refused a new client";
    }
    // The storm left the listener working: a later copy arrives, and as the newest one.
    testing::X11Owner after(std::map<std::string, std::string>{{"UTF8_STRING", "after the storm"}});
    ASSERT_TRUE(after.ok());
    bool seen = testing::eventually(
        [&] {
            while (auto r = listener->rx().try_recv())
                if (*r.value == CapturedClip(ClipText{"after the storm"}))
                    return true;
            return false;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(seen);
    listener.reset();
}

}  // namespace
}  // namespace doz::dozada
