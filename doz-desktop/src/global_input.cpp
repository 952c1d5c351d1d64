// Global input over Xlib: one XQueryPointer and one XQueryKeymap per query, on a
// connection of this object's own.

#include "ddesk/global_input.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status  // Xlib macro; clashes with doz::Status

#include <algorithm>

#include "ddesk/own_windows.hpp"
#include "ddesk/xconn_loss.hpp"
#include "ddesk/xlib_init.hpp"

namespace dgui {

namespace {

// Up to two keycodes standing for one key, such as its left and right variants. A slot of 0 is
// empty; XKeysymToKeycode also gives 0 for a keysym the keyboard lacks, so such a key is simply
// never down.
struct Keycodes {
    KeyCode codes[2] = {0, 0};
    bool down(const char keys[32]) const {
        for (KeyCode c : codes) {
            // The keymap holds one bit per keycode, lowest bit first. Keycode 37 is bit 5 of byte
            // 4, as 37 / 8 = 4 and 37 % 8 = 5.
            if (c != 0 && (keys[c / 8] & (1 << (c % 8))) != 0)
                return true;
        }
        return false;
    }
};

}  // namespace

struct GlobalInput::Impl {
    Display* display = nullptr;
    ConnectionLoss loss;
    Window root = 0;
    Keycodes ctrl, shift, escape;
    Atom xdnd_selection = 0;

    ~Impl() { close_display(display, loss.lost()); }
};

GlobalInput::GlobalInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GlobalInput::~GlobalInput() = default;

doz::Result<std::unique_ptr<GlobalInput>> GlobalInput::create() {
    auto impl = std::make_unique<Impl>();
    impl->display = open_display(nullptr);
    if (!impl->display)
        return doz::fail(doz::ErrorKind::other, "global input: cannot open the display");
    Display* d = impl->display;
    impl->loss.watch(d);
    impl->root = DefaultRootWindow(d);
    // The keycodes are looked up once here; query tests them against each keymap it reads.
    impl->ctrl = {{XKeysymToKeycode(d, XK_Control_L), XKeysymToKeycode(d, XK_Control_R)}};
    impl->shift = {{XKeysymToKeycode(d, XK_Shift_L), XKeysymToKeycode(d, XK_Shift_R)}};
    impl->escape = {{XKeysymToKeycode(d, XK_Escape), 0}};
    // False creates the atom if nobody has yet, so it is valid even before the first drag.
    impl->xdnd_selection = XInternAtom(d, "XdndSelection", False);
    return std::unique_ptr<GlobalInput>(new GlobalInput(std::move(impl)));
}

doz::Result<GlobalInputState> GlobalInput::query() {
    Impl& s = *impl_;
    if (s.loss.lost())
        return doz::fail(doz::ErrorKind::other, "global input: the display connection is lost");
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // False means the pointer is on another screen; the root coordinates are still its own.
    XQueryPointer(s.display, s.root, &root, &child, &rx, &ry, &wx, &wy, &mask);
    char keys[32] = {};
    // XQueryPointer's result cannot tell a failure from another screen, so the loss flag is read
    // after both calls and covers either one.
    if (!XQueryKeymap(s.display, keys) || s.loss.lost())
        return doz::fail(doz::ErrorKind::other, "global input: the keyboard query failed");
    GlobalInputState st;
    st.pointer = {rx, ry};
    st.primary = (mask & Button1Mask) != 0;
    st.secondary = (mask & Button3Mask) != 0;
    // The modifier bits cover keys mapped to Control or Shift other than the usual ones.
    st.ctrl = (mask & ControlMask) != 0 || s.ctrl.down(keys);
    st.shift = (mask & ShiftMask) != 0 || s.shift.down(keys);
    st.escape = s.escape.down(keys);
    return st;
}

// A drag source owns the XdndSelection while it drags. The answer is true when that selection has
// an owner and the owner is not among own_windows.
doz::Result<bool> GlobalInput::foreign_drag() {
    Impl& s = *impl_;
    if (s.loss.lost())
        return doz::fail(doz::ErrorKind::other, "global input: the display connection is lost");
    const Window owner = XGetSelectionOwner(s.display, s.xdnd_selection);
    // A lost connection also makes the owner read as None, so the flag has to be checked before
    // None is taken to mean that nothing is dragged.
    if (s.loss.lost())
        return doz::fail(doz::ErrorKind::other, "global input: the selection query failed");
    if (owner == None)
        return false;
    const auto own = own_windows();
    return std::find(own.begin(), own.end(), uint64_t(owner)) == own.end();
}

}  // namespace dgui
