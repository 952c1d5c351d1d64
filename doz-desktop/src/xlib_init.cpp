#include "ddesk/xlib_init.hpp"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <mutex>
#include <vector>

namespace dgui {
namespace {

int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

// Set while this thread is inside open_display's XOpenDisplay: the only display it can
// lose then is the one being opened, which has no exit handler of ours yet.
thread_local std::jmp_buf* t_opening = nullptr;
thread_local Display* t_lost_opening = nullptr;

// Xlib's default IO error handler ends the process. This one returns, so that each
// connection's exit handler decides: ours mark the connection lost, those of other
// modules keep Xlib's default and still end the process. A connection still being opened
// by open_display has none of ours yet, so the opening is abandoned instead.
int quiet_io_error(Display* d) {
    // A lost connection reports again on each later call; one line per connection.
    static std::mutex mu;
    static std::vector<Display*> told;
    bool first = false;
    {
        std::lock_guard lock(mu);
        if (std::find(told.begin(), told.end(), d) == told.end()) {
            told.push_back(d);
            first = true;
        }
    }
    if (first)
        std::fprintf(stderr, "X connection to %s broken\n", d ? DisplayString(d) : "?");
    if (t_opening) {
        // Xlib has already unlocked the display and holds nothing else of ours here.
        t_lost_opening = d;
        std::longjmp(*t_opening, 1);
    }
    return 0;
}

}  // namespace

void init_xlib_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(ignore_x_error);
        XSetIOErrorHandler(quiet_io_error);
    });
}

Display* open_display(const char* name) {
    init_xlib_once();
    std::jmp_buf here;
    if (setjmp(here) != 0) {
        t_opening = nullptr;
        drop_lost_display(t_lost_opening);
        t_lost_opening = nullptr;
        return nullptr;
    }
    t_opening = &here;
    Display* d = XOpenDisplay(name && *name ? name : nullptr);
    t_opening = nullptr;
    return d;
}

void drop_lost_display(Display* display) {
    if (!display)
        return;
    xcb_disconnect(XGetXCBConnection(display));
    // Kept reachable, by a list never destroyed: the process ends soon after a lost
    // display, and a leak checker at the exit should not count it.
    static std::mutex mu;
    static auto* kept = new std::vector<Display*>;
    std::lock_guard lock(mu);
    kept->push_back(display);
}

}  // namespace dgui
