// A top-level window that publishes its process id, as desktop applications do; the
// tests copy this program under a chat client's name. Usage: flash_window TITLE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Waits up to `ms` for the window manager to take the window in.
bool reparented(Display* d, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == ReparentNotify)
                return true;
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d || argc < 2)
        return 2;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
    XStoreName(d, w, argv[1]);
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSelectInput(d, w, StructureNotifyMask);
    XMapWindow(d, w);
    XFlush(d);
    // A window manager that is still starting may miss the first map; map again.
    while (!reparented(d, 300)) {
        XUnmapWindow(d, w);
        XMapWindow(d, w);
        XFlush(d);
    }
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
    }
}
