/*
 * Opens a separate X connection to follow one window and the root window, and boils their events
 * down to three flags: screen, geometry and focus. create() selects the events and take() drains
 * whatever has queued up since the last call, so a caller polls it.
 */
#include "ddesk/display_watch.hpp"

#include <X11/Xlib.h>
#undef Status  // Xlib macro; clashes with doz::Status

#include <string>

#include "ddesk/xconn_loss.hpp"
#include "ddesk/xlib_init.hpp"

namespace dgui {

struct DisplayWatch::Impl {
    Display* display = nullptr;
    ConnectionLoss loss;
    Window window = 0;
    Window root = 0;
    Atom workarea = 0;
    Atom current_desktop = 0;
    // The body runs before the members are destroyed, so loss can still tell close_display whether
    // the connection is gone.
    ~Impl() { close_display(display, loss.lost()); }
};

doz::Result<std::unique_ptr<DisplayWatch>> DisplayWatch::create(const char* display,
                                                                uint64_t window) {
    Display* d = open_display(display);
    if (!d) {
        return doz::fail(doz::ErrorKind::other,
                         std::string("cannot open the display ") + (display ? display : ""));
    }
    std::unique_ptr<DisplayWatch> out(new DisplayWatch());
    out->impl_ = std::make_unique<Impl>();
    Impl& w = *out->impl_;
    w.display = d;
    w.loss.watch(d);
    w.window = Window(window);
    w.root = DefaultRootWindow(d);
    // False creates the atom if no one has yet, so the comparison in take() also works when a
    // window manager starts later.
    w.workarea = XInternAtom(d, "_NET_WORKAREA", False);
    w.current_desktop = XInternAtom(d, "_NET_CURRENT_DESKTOP", False);
    // A window manager moving a reparented window tells the client with a synthetic
    // configure report, which reaches every connection that selected the structure events.
    XSelectInput(d, w.window, StructureNotifyMask | FocusChangeMask);
    XSelectInput(d, w.root, StructureNotifyMask | PropertyChangeMask);
    // Waits until the server has handled the selections, so changes after create() returns are
    // reported. False keeps events that have already arrived in the queue for take().
    XSync(d, False);
    return out;
}

DisplayWatch::~DisplayWatch() = default;

WatchedChanges DisplayWatch::take() {
    WatchedChanges out;
    Impl& w = *impl_;
    // The loss check comes first and is repeated for each event, so a dead display is not read
    // again. QueuedAfterReading also picks up events waiting on the socket but does not block, and
    // XNextEvent then finds one ready.
    while (!w.loss.lost() && XEventsQueued(w.display, QueuedAfterReading) > 0) {
        XEvent e;
        XNextEvent(w.display, &e);
        switch (e.type) {
            case ConfigureNotify:
                // A configure report for the root means the screen itself changed size, not the
                // watched window.
                if (e.xconfigure.window == w.root)
                    out.screen = true;
                else
                    out.geometry = true;
                break;
            case MapNotify:
            case UnmapNotify:
            case ReparentNotify:
            case GravityNotify:
            case DestroyNotify:
                out.geometry = true;
                break;
            case FocusIn:
            case FocusOut:
                out.focus = true;
                break;
            case PropertyNotify:
                if (e.xproperty.atom == w.workarea || e.xproperty.atom == w.current_desktop)
                    out.screen = true;
                break;
            default:
                break;
        }
    }
    return out;
}

}  // namespace dgui
