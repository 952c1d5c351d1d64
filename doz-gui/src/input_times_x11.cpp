// The server times of a window's input, from Xlib's conversion of each event as it is
// read (in the order the server sent them), and the raw button presses of the input
// extension, which the server sends as it takes the press in, before any grab holds it.

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XInput2.h>
#undef Status
#undef min
#undef max

#include <algorithm>
#include <deque>
#include <vector>

#include "input_times.hpp"

namespace dgui {

namespace {

enum class Kind { key_press, key_release, button_press, button_release, raw_press };

struct Entry {
    Kind kind;
    unsigned detail;  // key code or button
    uint32_t time;
};

// Enough for a long stall's input; the oldest go first.
constexpr size_t kMaxEntries = 512;

using WireProc = Bool (*)(Display*, XEvent*, xEvent*);
using CookieProc = Bool (*)(Display*, XGenericEventCookie*, xEvent*);

struct Watched {
    Window window;
    std::deque<Entry>* entries;
    std::optional<uint32_t>* left;
};

// The converters are the connection's, not an object's: one set for all watched windows.
struct Hooks {
    Display* display = nullptr;
    int xi_opcode = -1;
    WireProc core[5] = {};  // KeyPress, KeyRelease, ButtonPress, ButtonRelease, LeaveNotify
    CookieProc cookie = nullptr;
    std::vector<Watched> watched;
};
Hooks g_hooks;

constexpr int kCoreTypes[5] = {KeyPress, KeyRelease, ButtonPress, ButtonRelease, LeaveNotify};

void add(Window w, Entry e) {
    for (Watched& m : g_hooks.watched) {
        if (m.window != w && w != 0)
            continue;
        m.entries->push_back(e);
        if (m.entries->size() > kMaxEntries)
            m.entries->pop_front();
    }
}

Bool on_core(Display* d, XEvent* re, xEvent* ev) {
    const int type = ev->u.u.type & 0x7f;
    const int slot =
        int(std::find(std::begin(kCoreTypes), std::end(kCoreTypes), type) - std::begin(kCoreTypes));
    const Bool ok = g_hooks.core[slot](d, re, ev);
    if (!ok)
        return ok;
    switch (type) {
        case LeaveNotify:
            for (Watched& m : g_hooks.watched)
                if (m.window == re->xcrossing.window)
                    *m.left = uint32_t(re->xcrossing.time);
            break;
        case KeyPress:
        case KeyRelease:
            add(re->xkey.window, {type == KeyPress ? Kind::key_press : Kind::key_release,
                                  re->xkey.keycode, uint32_t(re->xkey.time)});
            break;
        default:
            add(re->xbutton.window,
                {type == ButtonPress ? Kind::button_press : Kind::button_release,
                 re->xbutton.button, uint32_t(re->xbutton.time)});
            break;
    }
    return ok;
}

Bool on_cookie(Display* d, XGenericEventCookie* cookie, xEvent* ev) {
    const Bool ok = g_hooks.cookie ? g_hooks.cookie(d, cookie, ev) : False;
    if (ok && cookie->evtype == XI_RawButtonPress && cookie->data) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        // The wheel's steps are buttons 4 to 7 and move no focus.
        if (raw->detail >= 1 && raw->detail <= 3)
            add(0, {Kind::raw_press, unsigned(raw->detail), uint32_t(raw->time)});
    }
    return ok;
}

bool install(Display* d) {
    if (g_hooks.display == d)
        return true;
    if (g_hooks.display)
        return false;
    int event = 0, error = 0;
    if (!XQueryExtension(d, "XInputExtension", &g_hooks.xi_opcode, &event, &error))
        return false;
    // Raw presses come to a client that selected them on the root window, whatever
    // window they go to and whoever grabs them.
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawButtonPress);
    XIEventMask em{XIAllMasterDevices, int(sizeof mask), mask};
    if (XISelectEvents(d, DefaultRootWindow(d), &em, 1) != Success)
        return false;
    // The input library's own converter is in place once a call of it has run.
    g_hooks.cookie = XESetWireToEventCookie(d, g_hooks.xi_opcode, on_cookie);
    for (int i = 0; i < 5; ++i)
        g_hooks.core[i] = XESetWireToEvent(d, kCoreTypes[i], on_core);
    g_hooks.display = d;
    return true;
}

void uninstall() {
    Display* d = g_hooks.display;
    for (int i = 0; i < 5; ++i)
        XESetWireToEvent(d, kCoreTypes[i], g_hooks.core[i]);
    XESetWireToEventCookie(d, g_hooks.xi_opcode, g_hooks.cookie);
    g_hooks = Hooks{};
}

// GLFW's button index for X's button number.
unsigned x_button(int index) {
    switch (index) {
        case 0:
            return Button1;
        case 1:
            return Button3;
        case 2:
            return Button2;
        default:
            return unsigned(index) + 5;  // GLFW counts past the wheel's four
    }
}

}  // namespace

struct InputTimes::Impl {
    Window window = 0;
    std::deque<Entry> entries;
    std::optional<uint32_t> left;

    // The entry of the event the toolkit just delivered: the first queued one of its kind
    // and detail. An event the toolkit made up (keys let go on a focus change) has none,
    // and leaves the entries alone.
    Stamp take(Kind kind, unsigned detail) {
        Stamp s;
        auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
            return e.kind == kind && e.detail == detail;
        });
        if (it == entries.end())
            return s;
        s.server_ms = it->time;
        for (auto p = entries.begin(); p != it; ++p) {
            if (p->kind == Kind::raw_press)
                s.press_before = p->time;
        }
        entries.erase(entries.begin(), it + 1);
        return s;
    }
};

std::unique_ptr<InputTimes> InputTimes::watch(uint64_t window) {
    Display* d = glfwGetX11Display();
    if (!d || !install(d))
        return nullptr;
    std::unique_ptr<InputTimes> t(new InputTimes());
    t->impl_ = std::make_unique<Impl>();
    t->impl_->window = Window(window);
    g_hooks.watched.push_back({Window(window), &t->impl_->entries, &t->impl_->left});
    return t;
}

InputTimes::~InputTimes() {
    auto& w = g_hooks.watched;
    w.erase(std::remove_if(w.begin(), w.end(),
                           [&](const Watched& m) { return m.entries == &impl_->entries; }),
            w.end());
    if (w.empty() && g_hooks.display)
        uninstall();
}

InputTimes::Stamp InputTimes::key(int scancode, bool pressed) {
    if (scancode <= 0)
        return {};
    return impl_->take(pressed ? Kind::key_press : Kind::key_release, unsigned(scancode));
}

bool InputTimes::left_since(uint32_t server_ms) const {
    return impl_->left && int32_t(*impl_->left - server_ms) >= 0;
}

InputTimes::Stamp InputTimes::button(int index, bool pressed) {
    Stamp s = impl_->take(pressed ? Kind::button_press : Kind::button_release, x_button(index));
    // The press's own notice is not one before it.
    if (s.press_before && s.press_before == s.server_ms)
        s.press_before.reset();
    return s;
}

}  // namespace dgui
