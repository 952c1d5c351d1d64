/*
 * Watches the windows of an X display and reports when one starts to ask for attention. wait()
 * feeds X events to handle(), which brings the table of known windows up to date through rescan()
 * or update(); a window that turns from unflagged to flagged queues an event, which wait()
 * returns. With nothing queued it sleeps in poll() on the X socket and a wake pipe, which the
 * function from waker() writes to. The table and the queue have no lock, so wait() must not run on
 * two threads at once.
 */
#include "sys/notify_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ddesk/xconn_loss.hpp"
#include "ddesk/xlib_init.hpp"

namespace doz::dozada::win {
namespace {

// The read and write ends of a wake pipe; shared with the wakers handed out.
struct WakePipe {
    int r = -1;
    int w = -1;
    ~WakePipe() {
        if (r >= 0)
            ::close(r);
        if (w >= 0)
            ::close(w);
    }
    void wake() const {
        char b = 1;
        // The result can be ignored: the pipe does not block, and if it is full, the bytes already
        // in it will wake the reader.
        [[maybe_unused]] ssize_t n = ::write(w, &b, 1);
    }
    void drain() const {
        char buf[64];
        // Ends when the empty pipe makes read() fail, which needs the non-blocking mode set at
        // creation. Several wakes before a drain become one woken event.
        while (::read(r, buf, sizeof buf) > 0) {
        }
    }
};

class X11AttentionWatch final : public AttentionWatch {
  public:
    X11AttentionWatch(Display* d, std::shared_ptr<WakePipe> pipe)
        : dpy_(d), pipe_(std::move(pipe)) {
        // Installed before the first request, since Xlib's default reaction to a lost connection
        // is to exit the process. Here it only sets lost_.
        XSetIOErrorExitHandler(dpy_, on_io_error_exit, this);
        root_ = DefaultRootWindow(dpy_);
        client_list_ = XInternAtom(dpy_, "_NET_CLIENT_LIST", False);
        wm_state_ = XInternAtom(dpy_, "_NET_WM_STATE", False);
        attention_ = XInternAtom(dpy_, "_NET_WM_STATE_DEMANDS_ATTENTION", False);
        wm_pid_ = XInternAtom(dpy_, "_NET_WM_PID", False);
        XSelectInput(dpy_, root_, PropertyChangeMask | SubstructureNotifyMask);
        // Windows already flagged at the start are recorded but not reported; they count again
        // once the flag has been cleared and set anew.
        rescan(/*report_new=*/false);
        XFlush(dpy_);
    }
    ~X11AttentionWatch() override { dgui::close_display(dpy_, lost_.load()); }

    AttentionEvent wait() override {
        for (;;) {
            // Queued events go out first, even after the connection is lost.
            if (!pending_.empty()) {
                AttentionEvent e = pending_.front();
                pending_.pop_front();
                return e;
            }
            if (lost_.load())
                return {AttentionEvent::Kind::lost};
            // Must come before poll(): replies read by earlier requests may have brought events
            // into Xlib's own queue, where the socket no longer shows them.
            while (!lost_.load() && XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                handle(ev);
            }
            if (!pending_.empty())
                continue;
            if (lost_.load())
                return {AttentionEvent::Kind::lost};
            pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {pipe_->r, POLLIN, 0}};
            int n = ::poll(fds, 2, -1);
            // Covers a poll interrupted by a signal; the loop starts over.
            if (n < 0)
                continue;
            if (fds[1].revents) {
                pipe_->drain();
                return {AttentionEvent::Kind::woken};
            }
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                lost_.store(true);
        }
    }

    std::function<void()> waker() override {
        // The returned function shares the pipe, so it may be called after the watch is gone
        // without writing to a closed descriptor.
        std::shared_ptr<WakePipe> p = pipe_;
        return [p] { p->wake(); };
    }

  private:
    static void on_io_error_exit(Display*, void* self) {
        static_cast<X11AttentionWatch*>(self)->lost_.store(true);
    }

    std::vector<Window> clients() {
        std::vector<Window> out;
        Atom type = None;
        int format = 0;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, root_, client_list_, 0, 1 << 16, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 32) {
            // Xlib hands out format 32 data as an array of unsigned long, whatever the size of a
            // long is.
            auto* ws = reinterpret_cast<unsigned long*>(data);
            out.assign(ws, ws + count);
        }
        if (data)
            XFree(data);
        // A list that exists but is empty is a valid answer. Only a missing or unusable property
        // leads to the window tree below.
        if (type != None && format == 32)
            return out;
        // No window manager: the top-level windows themselves.
        Window r, parent;
        Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(dpy_, root_, &r, &parent, &children, &n) && children)
            out.assign(children, children + n);
        if (children)
            XFree(children);
        return out;
    }

    bool flagged(Window w) {
        bool on = false;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, w, wm_state_, 0, 1024, False, XA_ATOM, &type, &format, &count,
                               &after, &data) == Success &&
            data && format == 32) {
            auto* atoms = reinterpret_cast<unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i)
                if (atoms[i] == attention_)
                    on = true;
        }
        if (data)
            XFree(data);
        // Older programs set the urgency bit in WM_HINTS and not the state atom, so either of the
        // two counts.
        if (XWMHints* h = XGetWMHints(dpy_, w)) {
            if (h->flags & XUrgencyHint)
                on = true;
            XFree(h);
        }
        return on;
    }

    // The window's own claim in _NET_WM_PID; 0 when it has none.
    uint32_t pid_of(Window w) {
        uint32_t pid = 0;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, w, wm_pid_, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                               &after, &data) == Success &&
            data && format == 32 && count == 1)
            pid = static_cast<uint32_t>(*reinterpret_cast<unsigned long*>(data));
        if (data)
            XFree(data);
        return pid;
    }

    void update(Window w, bool report_gain) {
        bool now = flagged(w);
        // Only the change from false to true is reported. A window that stays flagged gives one
        // event, and clearing the flag arms it for the next.
        bool& was = known_[w];
        if (now && !was && report_gain)
            pending_.push_back({AttentionEvent::Kind::flash, static_cast<uint64_t>(w), pid_of(w)});
        was = now;
    }

    // Rebuilds known_ from the current windows. Those known before keep their flag, so a rescan
    // does not report them twice; those no longer listed drop out.
    void rescan(bool report_new) {
        std::unordered_map<Window, bool> before;
        before.swap(known_);
        for (Window w : clients()) {
            auto it = before.find(w);
            if (it != before.end()) {
                known_[w] = it->second;
                continue;
            }
            // Selected before the flag is read: a change just after the reading then still arrives
            // as an event.
            XSelectInput(dpy_, w, PropertyChangeMask);
            known_[w] = false;
            update(w, report_new);
        }
    }

    void handle(const XEvent& ev) {
        if (ev.type == PropertyNotify) {
            const XPropertyEvent& p = ev.xproperty;
            if (p.window == root_) {
                if (p.atom == client_list_)
                    rescan(true);
            } else if ((p.atom == wm_state_ || p.atom == XA_WM_HINTS) &&
                       known_.contains(p.window)) {
                // The check for a known window matters because update() would add an unknown one
                // to the table, for instance on a late event from a window already dropped.
                update(p.window, true);
            }
        } else if (ev.type == CreateNotify || ev.type == DestroyNotify) {
            // Without a window manager's client list, these events are what shows that top-level
            // windows have come or gone.
            rescan(true);
        }
    }

    Display* dpy_;
    std::shared_ptr<WakePipe> pipe_;
    std::atomic<bool> lost_{false};
    Window root_;
    Atom client_list_, wm_state_, attention_, wm_pid_;
    std::unordered_map<Window, bool> known_;  // watched windows and whether flagged now
    std::deque<AttentionEvent> pending_;
};

}  // namespace

Result<std::unique_ptr<AttentionWatch>> open_attention_watch() {
    dgui::init_xlib_once();
    auto pipe = std::make_shared<WakePipe>();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail_os("pipe");
    // From here the WakePipe closes both ends, also when opening the display fails.
    pipe->r = fds[0];
    pipe->w = fds[1];
    Display* d = dgui::open_display(nullptr);
    if (!d)
        return fail(ErrorKind::not_found, "cannot open the X display");
    return std::unique_ptr<AttentionWatch>(new X11AttentionWatch(d, std::move(pipe)));
}

}  // namespace doz::dozada::win
