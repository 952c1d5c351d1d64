// File drop target over XDND (version 5). The shell's window carries an XdndProxy
// property that sends the protocol to a hidden window of ours, served on a connection
// and thread of its own, so the hover reaches the program even while its frame loop
// sleeps. Sources that ignore the proxy send to the window itself, on the toolkit's
// connection: those messages are taken off that connection as they arrive (an Xlib
// wire-to-event hook) and served here too, so the toolkit never answers in our place.
//
// Index of sections:
//   [SECTION] Uri lists
//   [SECTION] The target's state
//   [SECTION] The protocol
//   [SECTION] The event thread
//   [SECTION] Messages taken from another connection
//   [SECTION] Create

#include "ddesk/xdnd.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status  // Xlib macro; clashes with doz::Status

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "ddesk/xconn_loss.hpp"
#include "ddesk/xlib_init.hpp"
#include "doz/hex.hpp"

// For XESetWireToEvent; last, since it defines min and max as macros.
#define Status int
#include <X11/Xlibint.h>
#undef Status
#undef min
#undef max

namespace dgui {

// [SECTION] Uri lists

namespace {

// The local path of one file URI, or empty when it names none.
std::string path_of_uri(std::string_view uri) {
    constexpr std::string_view kScheme = "file:";
    if (uri.size() < kScheme.size() ||
        !std::equal(kScheme.begin(), kScheme.end(), uri.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        })) {
        return {};
    }
    uri.remove_prefix(kScheme.size());
    if (uri.starts_with("//")) {
        uri.remove_prefix(2);
        size_t slash = uri.find('/');
        if (slash == std::string_view::npos)
            return {};
        std::string_view host = uri.substr(0, slash);
        if (!host.empty() && host != "localhost")
            return {};
        uri.remove_prefix(slash);
    }
    if (!uri.starts_with('/'))
        return {};
    std::string path;
    path.reserve(uri.size());
    for (size_t i = 0; i < uri.size(); ++i) {
        char c = uri[i];
        if (c == '%' && i + 2 < uri.size()) {
            int hi = doz::hex_value(uri[i + 1]), lo = doz::hex_value(uri[i + 2]);
            if (hi >= 0 && lo >= 0) {
                char decoded = static_cast<char>(hi * 16 + lo);
                if (decoded == '\0')
                    return {};  // no path holds a NUL
                path += decoded;
                i += 2;
                continue;
            }
        }
        path += c;
    }
    return path;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#')
            continue;
        std::string path = path_of_uri(line);
        if (!path.empty())
            out.push_back(std::move(path));
    }
    return out;
}

// [SECTION] The target's state

namespace {

constexpr long kXdndVersion = 5;

struct Atoms {
    Atom aware, proxy, enter, position, status, leave, drop, finished, selection, type_list,
        action_copy, uri_list, data;
};

// One drag from a source, between its Enter and its Leave or Drop.
struct Drag {
    Window source = 0;
    Window target = 0;  // the window the source talks to: ours, not the proxy
    long version = 0;
    bool accepted = false;  // the source offers an uri list
    bool dropping = false;  // the data was asked for
};

}  // namespace

struct DropTarget::Impl {
    Display* display = nullptr;
    ConnectionLoss loss;
    Window target = 0;
    Window proxy = 0;
    Atoms atoms{};
    int stop_fd = -1;
    int taken_fd = -1;  // counts messages taken from the toolkit's connection
    std::function<void()> wake;
    std::thread thread;
    Drag drag;  // event thread only

    std::mutex mu;
    DropState state;                        // guarded by mu
    std::deque<XClientMessageEvent> taken;  // guarded by mu

    bool is_protocol(const XClientMessageEvent& m) const {
        return m.message_type == atoms.enter || m.message_type == atoms.position ||
               m.message_type == atoms.leave || m.message_type == atoms.drop;
    }
    // Any thread, without Xlib calls: the hook runs with the other connection locked.
    void take(const XClientMessageEvent& m);

    ~Impl();
    void run();
    void handle(const XEvent& e);
    void on_enter(const XClientMessageEvent& m);
    void on_position(const XClientMessageEvent& m);
    void on_drop(const XClientMessageEvent& m);
    void on_selection(const XSelectionEvent& e);
    void send_to_source(Atom type, long l1, long l2, long l3, long l4);
    // Ends the drag: records the drop when it brought paths, and tells the source.
    void finish(std::vector<std::string> paths);
    template <class F>
    void update(F&& change);
};

template <class F>
void DropTarget::Impl::update(F&& change) {
    {
        std::lock_guard lock(mu);
        change(state);
    }
    if (wake)
        wake();
}

// [SECTION] The protocol

void DropTarget::Impl::send_to_source(Atom type, long l1, long l2, long l3, long l4) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = display;
    ev.xclient.window = drag.source;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(drag.target);
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(display, drag.source, False, NoEventMask, &ev);
    XFlush(display);
}

void DropTarget::Impl::on_enter(const XClientMessageEvent& m) {
    drag = Drag{};
    drag.source = static_cast<Window>(m.data.l[0]);
    drag.target = m.window;
    drag.version = (m.data.l[1] >> 24) & 0xff;
    std::vector<Atom> types;
    if (m.data.l[1] & 1) {
        // More than three types: the full list is a property of the source.
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, drag.source, atoms.type_list, 0, 1024, False, XA_ATOM,
                               &actual, &format, &count, &after, &data) == Success &&
            data) {
            if (actual == XA_ATOM && format == 32) {
                const auto* list = reinterpret_cast<const unsigned long*>(data);
                types.assign(list, list + count);
            }
            XFree(data);
        }
    } else {
        for (int i = 2; i < 5; ++i)
            types.push_back(static_cast<Atom>(m.data.l[i]));
    }
    drag.accepted = std::find(types.begin(), types.end(), atoms.uri_list) != types.end();
    // A source that dies mid-drag sends no Leave; its destruction ends the hover.
    XSelectInput(display, drag.source, StructureNotifyMask);
}

void DropTarget::Impl::on_position(const XClientMessageEvent& m) {
    if (static_cast<Window>(m.data.l[0]) != drag.source || drag.source == 0)
        return;
    IPoint root{static_cast<int>((m.data.l[2] >> 16) & 0xffff),
                static_cast<int>(m.data.l[2] & 0xffff)};
    int wx = 0, wy = 0;
    Window child = 0;
    XTranslateCoordinates(display, DefaultRootWindow(display), target, root.x, root.y, &wx, &wy,
                          &child);
    // The state first: a source may ask the program as soon as it has the status.
    if (drag.accepted) {
        update([&](DropState& s) {
            s.hovering = true;
            s.root = root;
            s.in_window = {wx, wy};
        });
    }
    // Accept anywhere in the window, and ask for every move (an empty "quiet" rectangle).
    send_to_source(atoms.status, drag.accepted ? 1 | 2 : 0, 0, 0,
                   drag.accepted ? static_cast<long>(atoms.action_copy) : 0);
}

void DropTarget::Impl::on_drop(const XClientMessageEvent& m) {
    if (static_cast<Window>(m.data.l[0]) != drag.source || drag.source == 0)
        return;
    if (!drag.accepted) {
        finish({});
        return;
    }
    drag.dropping = true;
    Time time = drag.version >= 1 ? static_cast<Time>(m.data.l[2]) : CurrentTime;
    XConvertSelection(display, atoms.selection, atoms.uri_list, atoms.data, proxy, time);
    XFlush(display);
}

void DropTarget::Impl::on_selection(const XSelectionEvent& e) {
    if (!drag.dropping || e.selection != atoms.selection)
        return;
    std::string text;
    if (e.property != None) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Lists of a few thousand paths fit in one property; a transfer in pieces (INCR)
        // is not served and counts as an empty drop.
        if (XGetWindowProperty(display, proxy, e.property, 0, 1 << 24, True, AnyPropertyType,
                               &actual, &format, &count, &after, &data) == Success &&
            data) {
            if (format == 8)
                text.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
    }
    finish(paths_from_uri_list(text));
}

void DropTarget::Impl::finish(std::vector<std::string> paths) {
    const bool success = !paths.empty();
    update([&](DropState& s) {
        s.hovering = false;
        if (success)
            s.drops.push_back(std::move(paths));
    });
    send_to_source(atoms.finished, success ? 1 : 0,
                   success ? static_cast<long>(atoms.action_copy) : 0, 0, 0);
    drag = Drag{};
}

void DropTarget::Impl::handle(const XEvent& e) {
    if (e.type == SelectionNotify) {
        on_selection(e.xselection);
        return;
    }
    if (e.type == DestroyNotify) {
        if (e.xdestroywindow.window == drag.source && drag.source != 0) {
            drag = Drag{};
            update([](DropState& s) { s.hovering = false; });
        }
        return;
    }
    if (e.type != ClientMessage || e.xclient.format != 32)
        return;
    const XClientMessageEvent& m = e.xclient;
    if (m.message_type == atoms.enter) {
        on_enter(m);
    } else if (m.message_type == atoms.position) {
        on_position(m);
    } else if (m.message_type == atoms.leave) {
        if (static_cast<Window>(m.data.l[0]) == drag.source) {
            drag = Drag{};
            update([](DropState& s) { s.hovering = false; });
        }
    } else if (m.message_type == atoms.drop) {
        on_drop(m);
    }
}

// [SECTION] The event thread

void DropTarget::Impl::run() {
    pollfd fds[3] = {
        {ConnectionNumber(display), POLLIN, 0}, {stop_fd, POLLIN, 0}, {taken_fd, POLLIN, 0}};
    for (;;) {
        for (;;) {
            std::optional<XClientMessageEvent> m;
            {
                std::lock_guard lock(mu);
                if (!taken.empty()) {
                    m = taken.front();
                    taken.pop_front();
                }
            }
            if (!m)
                break;
            XEvent e{};
            e.xclient = *m;
            handle(e);
        }
        while (!loss.lost() && XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            handle(e);
        }
        if (loss.lost())
            return;
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN)
            return;
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            loss.mark_lost();
            return;
        }
        if (fds[2].revents & POLLIN) {
            uint64_t n = 0;
            [[maybe_unused]] ssize_t r = ::read(taken_fd, &n, sizeof n);
        }
    }
}

// [SECTION] Messages taken from another connection

namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

std::mutex g_taking_mu;
std::map<Window, DropTarget::Impl*> g_taking;      // guarded by g_taking_mu
std::map<Display*, WireToEvent> g_previous_hooks;  // guarded by g_taking_mu

// Runs inside Xlib with `d` locked, for every ClientMessage read from it.
Bool take_protocol_messages(Display* d, XEvent* out, xEvent* wire) {
    WireToEvent previous = _XWireToEvent;  // Xlib's own, until the one replaced is known
    {
        std::lock_guard lock(g_taking_mu);
        auto it = g_previous_hooks.find(d);
        if (it != g_previous_hooks.end())
            previous = it->second;
    }
    if (!previous(d, out, wire))
        return False;
    if (out->type != ClientMessage || out->xclient.format != 32)
        return True;
    std::lock_guard lock(g_taking_mu);
    auto it = g_taking.find(out->xclient.window);
    if (it == g_taking.end() || !it->second->is_protocol(out->xclient))
        return True;
    it->second->take(out->xclient);
    return False;  // not queued: the toolkit never sees it
}

}  // namespace

void DropTarget::Impl::take(const XClientMessageEvent& m) {
    {
        std::lock_guard lock(mu);
        taken.push_back(m);
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(taken_fd, &one, sizeof one);
}

void DropTarget::take_messages_from(void* xlib_display) {
    auto* d = static_cast<Display*>(xlib_display);
    if (!d)
        return;
    {
        std::lock_guard lock(g_taking_mu);
        g_taking[impl_->target] = impl_.get();
    }
    // Set outside our lock: Xlib takes the display's lock, under which the hook takes ours.
    // A connection opened where a closed one was may have the same address: what counts
    // is whether this one has the hook already.
    WireToEvent previous = XESetWireToEvent(d, ClientMessage, take_protocol_messages);
    if (previous != take_protocol_messages) {
        std::lock_guard lock(g_taking_mu);
        g_previous_hooks[d] = previous;
    }
}

DropTarget::Impl::~Impl() {
    {
        std::lock_guard lock(g_taking_mu);
        auto it = g_taking.find(target);
        if (it != g_taking.end() && it->second == this)
            g_taking.erase(it);
    }
    if (thread.joinable()) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_fd, &one, sizeof one);
        thread.join();
    }
    if (display && !loss.lost()) {
        if (target) {
            // Only when the redirection is still ours: another target may have taken over.
            Atom actual = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            bool ours = false;
            if (XGetWindowProperty(display, target, atoms.proxy, 0, 1, False, XA_WINDOW, &actual,
                                   &format, &count, &after, &data) == Success &&
                data) {
                ours = count == 1 && *reinterpret_cast<const unsigned long*>(data) == proxy;
                XFree(data);
            }
            if (ours)
                XDeleteProperty(display, target, atoms.proxy);
        }
        if (proxy)
            XDestroyWindow(display, proxy);
    }
    close_display(display, loss.lost());
    if (stop_fd >= 0)
        ::close(stop_fd);
    if (taken_fd >= 0)
        ::close(taken_fd);
}

// [SECTION] Create

DropTarget::DropTarget(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DropTarget::~DropTarget() = default;

doz::Result<std::unique_ptr<DropTarget>> DropTarget::create(uint64_t native_window_id,
                                                            std::function<void()> wake) {
    init_xlib_once();
    if (native_window_id == 0)
        return doz::fail(doz::ErrorKind::invalid_input, "drop target: no window");
    auto impl = std::make_unique<Impl>();
    impl->stop_fd = ::eventfd(0, EFD_CLOEXEC);
    impl->taken_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->stop_fd < 0 || impl->taken_fd < 0)
        return doz::fail_os("drop target: eventfd");
    impl->display = open_display(nullptr);
    if (!impl->display)
        return doz::fail(doz::ErrorKind::other, "drop target: cannot open the display");
    Display* d = impl->display;
    impl->loss.watch(d);
    impl->wake = std::move(wake);
    impl->target = static_cast<Window>(native_window_id);

    const char* names[] = {"XdndAware",     "XdndProxy",    "XdndEnter",      "XdndPosition",
                           "XdndStatus",    "XdndLeave",    "XdndDrop",       "XdndFinished",
                           "XdndSelection", "XdndTypeList", "XdndActionCopy", "text/uri-list",
                           "DOZ_XDND_DATA"};
    Atom a[std::size(names)] = {};
    XInternAtoms(d, const_cast<char**>(names), int(std::size(names)), False, a);
    impl->atoms = {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12]};
    const Atoms& at = impl->atoms;

    XWindowAttributes wa;
    if (!XGetWindowAttributes(d, impl->target, &wa)) {
        impl->target = 0;
        return doz::fail(doz::ErrorKind::not_found,
                         "drop target: no window " + std::to_string(native_window_id));
    }

    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    impl->proxy = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly,
                                CopyFromParent, CWOverrideRedirect, &attrs);
    long version = kXdndVersion;
    unsigned long proxy_id = impl->proxy;
    XChangeProperty(d, impl->proxy, at.aware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&version), 1);
    XChangeProperty(d, impl->proxy, at.proxy, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&proxy_id), 1);
    // Sources that look for the awareness on the window under the pointer before its
    // proxy need it there too (the toolkit of the shell sets it already).
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool aware = false;
    if (XGetWindowProperty(d, impl->target, at.aware, 0, 1, False, XA_ATOM, &actual, &format,
                           &count, &after, &data) == Success &&
        data) {
        aware = count == 1;
        XFree(data);
    }
    if (!aware) {
        XChangeProperty(d, impl->target, at.aware, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&version), 1);
    }
    XChangeProperty(d, impl->target, at.proxy, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&proxy_id), 1);
    XSync(d, False);

    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<DropTarget>(new DropTarget(std::move(impl)));
}

DropState DropTarget::take() {
    std::lock_guard lock(impl_->mu);
    DropState out = impl_->state;
    out.drops = std::exchange(impl_->state.drops, {});
    return out;
}

}  // namespace dgui
