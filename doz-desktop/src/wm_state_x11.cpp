// Window-manager requests over Xlib for the shell's own windows.

#include "ddesk/wm_state.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>

namespace dgui {

bool wm_manages(Display* d, uint64_t window) {
    const Window x = Window(window);
    Atom wm_state = XInternAtom(d, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool out = false;
    if (XGetWindowProperty(d, x, wm_state, 0, 2, False, wm_state, &type, &format, &n, &after,
                           &data) == Success &&
        data && format == 32 && n >= 1) {
        out = reinterpret_cast<long*>(data)[0] != WithdrawnState;
    }
    if (data)
        XFree(data);
    return out;
}

// GLFW sets ABOVE for a floating window: the entries it set stay.
void add_wm_states(Display* d, uint64_t window, const std::vector<const char*>& names) {
    const Window x = Window(window);
    if (!d || !x || names.empty())
        return;
    Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    std::vector<Atom> add;
    for (const char* n : names)
        add.push_back(XInternAtom(d, n, False));
    if (wm_manages(d, x)) {
        for (size_t i = 0; i < add.size(); i += 2) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = x;
            e.xclient.message_type = state;
            e.xclient.format = 32;
            e.xclient.data.l[0] = 1;  // add
            e.xclient.data.l[1] = long(add[i]);
            e.xclient.data.l[2] = i + 1 < add.size() ? long(add[i + 1]) : 0;
            e.xclient.data.l[3] = 1;  // from an application
            XSendEvent(d, DefaultRootWindow(d), False,
                       SubstructureNotifyMask | SubstructureRedirectMask, &e);
        }
    } else {
        std::vector<Atom> all;
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, x, state, 0, 64, False, XA_ATOM, &type, &format, &n, &after,
                               &data) == Success &&
            data && format == 32) {
            const Atom* a = reinterpret_cast<const Atom*>(data);
            all.assign(a, a + n);
        }
        if (data)
            XFree(data);
        for (Atom a : add) {
            if (std::find(all.begin(), all.end(), a) == all.end())
                all.push_back(a);
        }
        XChangeProperty(d, x, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(all.data()), int(all.size()));
    }
    XFlush(d);
}

// The window manager drops the states when the window is withdrawn; a user time of 0 asks
// it not to focus the window on map.
void prepare_map(Display* d, uint64_t window, bool above, bool skip_taskbar, bool focus) {
    const Window x = Window(window);
    if (!d || !x)
        return;
    std::vector<const char*> states;
    if (above)
        states.push_back("_NET_WM_STATE_ABOVE");
    if (skip_taskbar) {
        states.push_back("_NET_WM_STATE_SKIP_TASKBAR");
        states.push_back("_NET_WM_STATE_SKIP_PAGER");
    }
    if (!wm_manages(d, x))
        add_wm_states(d, x, states);
    Atom user_time = XInternAtom(d, "_NET_WM_USER_TIME", False);
    if (focus) {
        XDeleteProperty(d, x, user_time);
    } else {
        long zero = 0;
        XChangeProperty(d, x, user_time, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&zero), 1);
    }
    XFlush(d);
}

namespace {

bool wm_running(Display* d) {
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool ok = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                                 &format, &n, &after, &data) == Success &&
              n == 1;
    if (data)
        XFree(data);
    return ok;
}

void send_to_wm(Display* d, Window x, const char* message, long l0, long l1, long l2) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = x;
    e.xclient.message_type = XInternAtom(d, message, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureNotifyMask | SubstructureRedirectMask,
               &e);
    XFlush(d);
}

}  // namespace

// The requests go as from a pager (source 2): the program asks on the user's behalf, and
// a window manager's focus-stealing rules would turn an application's request into an
// attention hint.
void raise_window(Display* d, uint64_t window) {
    const Window x = Window(window);
    if (!d || !x)
        return;
    if (wm_running(d)) {
        send_to_wm(d, x, "_NET_RESTACK_WINDOW", 2, None, Above);
    } else {
        XRaiseWindow(d, x);
        XFlush(d);
    }
}

bool ask_activation(Display* d, uint64_t window) {
    const Window x = Window(window);
    if (!d || !x || !wm_running(d))
        return false;
    send_to_wm(d, x, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0);
    return true;
}

// Outside the window manager: a managed window would sit in a frame that takes the
// clicks, and be placed and focused by the manager's rules. The states and the input
// hint still tell taskbars and pagers to leave it out.
void make_click_through(Display* d, uint64_t window) {
    const Window x = Window(window);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    XChangeWindowAttributes(d, x, CWOverrideRedirect, &attrs);
    // Never focused: no input hint; click-through: an empty input shape.
    XWMHints* hints = XGetWMHints(d, x);
    if (!hints)
        hints = XAllocWMHints();
    if (hints) {
        hints->flags |= InputHint;
        hints->input = False;
        XSetWMHints(d, x, hints);
        XFree(hints);
    }
    XShapeCombineRectangles(d, x, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    // Drags pass through it to the window below, which answers them.
    XDeleteProperty(d, x, XInternAtom(d, "XdndAware", False));
    add_wm_states(d, x, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
}

}  // namespace dgui
