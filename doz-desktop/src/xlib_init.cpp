#include "dgui/xlib_init.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace dgui {
namespace {

int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

// Xlib's default IO error handler ends the process. This one returns, so that each
// connection's exit handler decides: ours mark the connection lost, those of other
// modules (the window's) keep Xlib's default and still end the process.
int quiet_io_error(Display* d) {
    // A lost connection reports again on each later call; one line per connection.
    static std::mutex mu;
    static std::vector<Display*> told;
    {
        std::lock_guard lock(mu);
        if (std::find(told.begin(), told.end(), d) != told.end())
            return 0;
        told.push_back(d);
    }
    std::fprintf(stderr, "X connection to %s broken\n", d ? DisplayString(d) : "?");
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

}  // namespace dgui
