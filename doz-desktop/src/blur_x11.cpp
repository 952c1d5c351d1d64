/*
 * Tells whether translucent windows get the desktop behind them blurred. That takes a known blur
 * atom, a running compositor and the blur hint among the root window's supported ones. The public
 * entry point opens a short-lived connection for a single check.
 */
#include "ddesk/blur.hpp"

#include "ddesk/blur_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

#include "ddesk/xlib_init.hpp"

namespace dgui {

namespace {

bool root_supports(Display* d, Atom hint) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom supported = XInternAtom(d, "_NET_SUPPORTED", True);
    if (supported == None ||
        XGetWindowProperty(d, DefaultRootWindow(d), supported, 0, 1 << 16, False, XA_ATOM, &type,
                           &format, &count, &after, &data) != Success)
        return false;
    bool found = false;
    if (data && type == XA_ATOM && format == 32) {
        // Xlib hands out format-32 items as longs, 8 bytes each on 64-bit Linux, so they are read
        // as Atom and not as uint32_t.
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !found; ++i)
            found = atoms[i] == hint;
    }
    if (data)
        XFree(data);
    return found;
}

}  // namespace

bool blurs_behind_on(Display* d) {
    // Screen 0 gives `_NET_WM_CM_S0`, the selection a running compositor owns.
    const std::string cm = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    const Atom blur = XInternAtom(d, "_KDE_NET_WM_BLUR_BEHIND_REGION", True);
    return blur != None && XGetSelectionOwner(d, XInternAtom(d, cm.c_str(), False)) != None &&
           root_supports(d, blur);
}

bool desktop_blurs_behind_windows() {
    Display* d = open_display(nullptr);
    if (!d)
        return false;
    const bool yes = blurs_behind_on(d);
    XCloseDisplay(d);
    return yes;
}

}  // namespace dgui
