// File drop source over XDND (version 5), for the end of a drag the program follows
// itself: at the release it owns the drag's selection, enters the target window, gives
// one position (again while the target refuses, as Gtk targets do until they have
// fetched the data) and drops there. The exchange runs on a thread with a connection of
// its own per drop; the owner's questions (which window takes drops) use another one, so
// neither reads the other's events.
//
// Index of sections:
//   [SECTION] Uri lists
//   [SECTION] Atoms and windows
//   [SECTION] One drop
//   [SECTION] The sender

#include "ddesk/xdnd_source.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status  // Xlib macro; clashes with doz::Status

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include "ddesk/xconn_loss.hpp"
#include "ddesk/xlib_init.hpp"
#include "doz/os/clock.hpp"

namespace dgui {

// [SECTION] Uri lists

std::string uri_list_of(const std::vector<std::string>& paths) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const std::string& p : paths) {
        out += "file://";
        for (char ch : p) {
            const auto c = static_cast<unsigned char>(ch);
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                               c == '~' || c == '/';
            if (plain) {
                out += ch;
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
        // Each path ends its own line with CRLF, the last one included. A newline inside a path
        // was escaped above as %0A, so it cannot split an entry.
        out += "\r\n";
    }
    return out;
}

// [SECTION] Atoms and windows

namespace {

constexpr long kXdndVersion = 5;
// Gtk targets refuse the first positions until they have the data; each refusal is
// followed by the position again after this long, this many times.
constexpr int kRepositionMs = 50;
constexpr int kRepositionsMax = 20;

// The order of the members is the order of the names in intern_atoms(), which fills them by
// position: a new atom goes to the same place in both.
struct Atoms {
    Atom aware, proxy, enter, position, status, leave, drop, finished, selection, uri_list, move,
        copy, action_list, targets, del, null_type, stamp;
};

Atoms intern_atoms(Display* d) {
    const char* names[] = {"XdndAware",      "XdndProxy",     "XdndEnter",      "XdndPosition",
                           "XdndStatus",     "XdndLeave",     "XdndDrop",       "XdndFinished",
                           "XdndSelection",  "text/uri-list", "XdndActionMove", "XdndActionCopy",
                           "XdndActionList", "TARGETS",       "DELETE",         "NULL",
                           "DOZ_XDND_STAMP"};
    Atom a[std::size(names)] = {};
    // One call asks for all the names in a single round trip. False creates the names the server
    // does not know yet, so no entry comes back as None for being new.
    XInternAtoms(d, const_cast<char**>(names), int(std::size(names)), False, a);
    return {a[0], a[1],  a[2],  a[3],  a[4],  a[5],  a[6],  a[7], a[8],
            a[9], a[10], a[11], a[12], a[13], a[14], a[15], a[16]};
}

// The first 32-bit value of a window's property of `type`, if it has one.
std::optional<unsigned long> first_value(Display* d, Window w, Atom property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> out;
    if (XGetWindowProperty(d, w, property, 0, 1, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data) {
        // The server answers Success for a property of another type too, so the type and format
        // decide. Xlib hands out 32-bit items as longs, hence the read through unsigned long.
        if (actual == type && format == 32 && count >= 1)
            out = *reinterpret_cast<const unsigned long*>(data);
        XFree(data);
    }
    return out;
}

// The protocol version a window declares (XdndAware), if it is a drop target.
std::optional<long> aware_version(Display* d, const Atoms& a, Window w) {
    auto v = first_value(d, w, a.aware, XA_ATOM);
    if (!v || *v < 3)
        return std::nullopt;  // versions before 3 differ in their messages
    return static_cast<long>(*v);
}

// The window that declares itself a drop target: `top` or one below it under the point.
Window find_target(Display* d, const Atoms& a, Window top, IPoint at) {
    Window w = top;
    // Each step asks the server for the child of `w` that holds the root point and goes one level
    // down. None ends the walk at the innermost window; the bound allows 16 windows, `top`
    // included. The outermost one that declares itself wins.
    for (int depth = 0; w != None && depth < 16; ++depth) {
        if (aware_version(d, a, w))
            return w;
        int x = 0, y = 0;
        Window child = None;
        if (!XTranslateCoordinates(d, DefaultRootWindow(d), w, at.x, at.y, &x, &y, &child))
            return None;
        w = child;
    }
    return None;
}

// Where the messages for `target` go: its proxy, when the proxy names itself as one.
Window destination(Display* d, const Atoms& a, Window target) {
    auto p = first_value(d, target, a.proxy, XA_WINDOW);
    if (!p)
        return target;
    // A proxy property can outlive the window it names. A live proxy carries the same property
    // with its own id, so anything else is ignored and the messages go to the target itself.
    auto self = first_value(d, static_cast<Window>(*p), a.proxy, XA_WINDOW);
    return self && *self == *p ? static_cast<Window>(*p) : target;
}

}  // namespace

// [SECTION] One drop

namespace {

struct Job {
    Window top = None;
    IPoint at;
    std::string data;
    int answer_ms = 0;
};

// One drop from start to end, on the worker's thread and connection. The phases go stamping,
// positioning, dropped: handle() moves them on as events arrive, and run() supplies the waiting,
// the repeats and the deadline. The connection and the stop descriptor are borrowed, and must
// outlive the object.
class Drop {
  public:
    Drop(Display* d, Job job, int stop_fd) : d_(d), job_(std::move(job)), stop_fd_(stop_fd) {}
    DropOutcome run(const ConnectionLoss& loss);

  private:
    enum class Phase { stamping, positioning, dropped };
    void message(Atom type, long l1, long l2, long l3, long l4);
    void position() {
        // The root point travels in one value, x in the high 16 bits and y in the low ones:
        // 300,200 gives 300 * 65536 + 200 = 19661000. The action proposed is a move; the target
        // may answer with another.
        message(a_.position, 0, (long(job_.at.x) << 16) | job_.at.y, long(time_), long(a_.move));
    }
    void serve(const XSelectionRequestEvent& r);
    std::optional<DropOutcome> handle(const XEvent& e);
    void release();

    Display* d_;
    Job job_;
    int stop_fd_;
    Atoms a_{};
    Window source_ = None, target_ = None, dest_ = None;
    long version_ = 0;
    Time time_ = CurrentTime;
    Phase phase_ = Phase::stamping;
    int repositions_ = 0;
    // Both are monotonic milliseconds. The deadline starts anew with each phase, so a drop may
    // wait up to three times answer_ms; a refusal does not extend it. A reposition time of 0 means
    // none is planned.
    int64_t deadline_ms_ = 0, reposition_at_ms_ = 0;
    // The action of the accepting status, kept because a target below version 5 does not name one
    // when it finishes.
    Atom status_action_ = None;
};

void Drop::message(Atom type, long l1, long l2, long l3, long l4) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = d_;
    // The event names the target even when it is delivered to its proxy, which can thus tell which
    // window is meant.
    ev.xclient.window = target_;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(source_);
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(d_, dest_, False, NoEventMask, &ev);
    XFlush(d_);
}

void Drop::serve(const XSelectionRequestEvent& r) {
    XSelectionEvent n{};
    n.type = SelectionNotify;
    n.display = d_;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.time = r.time;
    // None tells the requestor that the conversion was refused. It stays so unless a branch below
    // has written the data, and the answer goes out either way, so the requestor is not left
    // waiting.
    n.property = None;
    // Older clients may leave the property out; the convention is then to use the target atom as
    // its name.
    const Atom property = r.property != None ? r.property : r.target;
    if (r.selection == a_.selection && r.owner == source_) {
        if (r.target == a_.uri_list) {
            // The data must be in place before the notification below is sent, since the requestor
            // reads the property as soon as it hears of it.
            XChangeProperty(d_, r.requestor, property, a_.uri_list, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(job_.data.data()),
                            int(job_.data.size()));
            n.property = property;
        } else if (r.target == a_.targets) {
            Atom list[] = {a_.targets, a_.uri_list};
            XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list), int(std::size(list)));
            n.property = property;
        } else if (r.target == a_.del) {
            // A target that moved the files asks the source to delete its copy: the
            // files are gone from here already, there is nothing left to delete.
            XChangeProperty(d_, r.requestor, property, a_.null_type, 32, PropModeReplace, nullptr,
                            0);
            n.property = property;
        }
    }
    XEvent ev{};
    ev.xselection = n;
    XSendEvent(d_, r.requestor, False, NoEventMask, &ev);
    XFlush(d_);
}

std::optional<DropOutcome> Drop::handle(const XEvent& e) {
    // Served in every phase: a target may fetch the list while it still refuses positions, and
    // accept only once it has it.
    if (e.type == SelectionRequest) {
        serve(e.xselectionrequest);
        return std::nullopt;
    }
    if (e.type == DestroyNotify && e.xdestroywindow.window == target_)
        return DropOutcome::failed;
    if (e.type == PropertyNotify && phase_ == Phase::stamping && e.xproperty.window == source_ &&
        e.xproperty.atom == a_.stamp) {
        // A real server time for the selection and the messages.
        time_ = e.xproperty.time;
        // Ownership comes before the Enter message, so that a target which asks for the data at
        // once finds an owner. The request itself reports no failure, and the server ignores a
        // time older than the last change of owner, so the owner is read back.
        XSetSelectionOwner(d_, a_.selection, source_, time_);
        if (XGetSelectionOwner(d_, a_.selection) != source_)
            return DropOutcome::failed;
        // The lower of both versions is announced, in the top byte: 5 gives 5 << 24. The low bit
        // stays 0, which says that the types are in the message itself; the uri list is the only
        // one.
        const long version = std::min(version_, kXdndVersion);
        message(a_.enter, version << 24, long(a_.uri_list), 0, 0);
        position();
        phase_ = Phase::positioning;
        deadline_ms_ = doz::os::monotonic_millis() + job_.answer_ms;
        return std::nullopt;
    }
    // Answers carry the target's id in their first value, even when a proxy sends them. This drops
    // messages that belong to another window.
    if (e.type != ClientMessage || e.xclient.format != 32 ||
        static_cast<Window>(e.xclient.data.l[0]) != target_)
        return std::nullopt;
    const XClientMessageEvent& m = e.xclient;
    if (m.message_type == a_.status && phase_ == Phase::positioning) {
        // Bit 0 of the status is the acceptance. The drop follows the first accepting status at
        // once, as the pointer was already released and no other position is to come.
        if (m.data.l[1] & 1) {
            status_action_ = static_cast<Atom>(m.data.l[4]);
            message(a_.drop, 0, long(time_), 0, 0);
            phase_ = Phase::dropped;
            // The target now gets a full answer time to fetch the data and report that it has
            // finished.
            deadline_ms_ = doz::os::monotonic_millis() + job_.answer_ms;
        } else if (repositions_ < kRepositionsMax) {
            // Only a planned time is set here; run() sends the position when it is due. With 20
            // repeats the target sees up to 21 positions, and the refusal of the last one ends the
            // drop with a Leave.
            ++repositions_;
            reposition_at_ms_ = doz::os::monotonic_millis() + kRepositionMs;
        } else {
            message(a_.leave, 0, 0, 0, 0);
            return DropOutcome::refused;
        }
    } else if (m.message_type == a_.finished && phase_ == Phase::dropped) {
        // From version 5 on, the closing message says whether the drop was taken and with which
        // action. Before that it says neither, so it counts as taken, with the action of the
        // accepting status.
        const bool taken = version_ < 5 || (m.data.l[1] & 1);
        const Atom action = version_ < 5 ? status_action_ : static_cast<Atom>(m.data.l[2]);
        if (!taken)
            return DropOutcome::refused;
        return action == a_.move ? DropOutcome::moved : DropOutcome::copied;
    }
    return std::nullopt;
}

void Drop::release() {
    if (source_ == None)
        return;
    // Another client may have claimed the selection meanwhile; it is given up only while it is
    // still ours.
    if (XGetSelectionOwner(d_, a_.selection) == source_)
        XSetSelectionOwner(d_, a_.selection, None, time_);
    XDestroyWindow(d_, source_);
    XFlush(d_);
}

DropOutcome Drop::run(const ConnectionLoss& loss) {
    a_ = intern_atoms(d_);
    target_ = find_target(d_, a_, job_.top, job_.at);
    if (target_ == None)
        return DropOutcome::refused;
    version_ = *aware_version(d_, a_, target_);
    dest_ = destination(d_, a_, target_);
    // Lets handle() see the target's destruction and fail at once instead of waiting for the
    // deadline.
    XSelectInput(d_, target_, StructureNotifyMask);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    // Selected at creation, so that the change of the stamp property below is sure to be reported.
    attrs.event_mask = PropertyChangeMask;
    source_ = XCreateWindow(d_, DefaultRootWindow(d_), -10, -10, 1, 1, 0, 0, InputOnly,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    Atom actions[] = {a_.move, a_.copy};
    XChangeProperty(d_, source_, a_.action_list, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(actions), int(std::size(actions)));
    // Appending nothing leaves the property's content as it is but still raises a PropertyNotify,
    // which carries the server's time. The exchange proper starts in handle() when that event
    // arrives.
    XChangeProperty(d_, source_, a_.stamp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XFlush(d_);
    deadline_ms_ = doz::os::monotonic_millis() + job_.answer_ms;

    pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
        // The queue is emptied before each poll: Xlib may have read events off the socket already,
        // and poll would not wake for those.
        while (!loss.lost() && XPending(d_) > 0) {
            XEvent e;
            XNextEvent(d_, &e);
            if (auto done = handle(e)) {
                release();
                return *done;
            }
        }
        if (loss.lost())
            return DropOutcome::failed;
        const int64_t now = doz::os::monotonic_millis();
        if (reposition_at_ms_ != 0 && now >= reposition_at_ms_) {
            reposition_at_ms_ = 0;
            position();
            continue;
        }
        if (now >= deadline_ms_) {
            // A target that was entered but got no drop must be told to end its hover. Before that
            // it has heard nothing, and after the drop a Leave no longer applies.
            if (phase_ == Phase::positioning)
                message(a_.leave, 0, 0, 0, 0);
            release();
            return DropOutcome::no_answer;
        }
        // Sleeps until the nearer of the two times: at 1000, with the deadline at 3000 and a
        // repeat due at 1050, it waits 50 ms. Both lie after `now` here, so the timeout is never
        // negative, which would mean forever.
        int64_t until = deadline_ms_;
        if (reposition_at_ms_ != 0)
            until = std::min(until, reposition_at_ms_);
        if (poll(fds, 2, int(until - now)) < 0 && errno != EINTR)
            return DropOutcome::failed;
        if (fds[1].revents & POLLIN) {
            if (phase_ == Phase::positioning)
                message(a_.leave, 0, 0, 0, 0);
            release();
            return DropOutcome::failed;
        }
        if (fds[0].revents & (POLLHUP | POLLERR))
            return DropOutcome::failed;
    }
}

}  // namespace

// [SECTION] The sender

struct DropSender::Impl {
    Display* display = nullptr;  // the owner's questions
    ConnectionLoss loss;
    Atoms atoms{};
    int stop_fd = -1;
    std::function<void()> wake;
    std::thread thread;
    std::atomic<bool> busy{false};
    std::mutex mu;
    std::optional<DropOutcome> outcome;  // guarded by mu

    ~Impl() {
        // The thread is joined first, as it polls stop_fd and writes the members that go away
        // after this body.
        stop();
        close_display(display, loss.lost());
        if (stop_fd >= 0)
            ::close(stop_fd);
    }
    void stop() {
        if (!thread.joinable())
            return;
        uint64_t one = 1;
        // The drop polls this counter without reading it, so the signal holds even when it is
        // written before the thread reaches its poll.
        [[maybe_unused]] ssize_t n = ::write(stop_fd, &one, sizeof one);
        thread.join();
    }
    void run(Job job) {
        DropOutcome out = DropOutcome::failed;
        if (Display* d = open_display(nullptr)) {
            // Xlib keeps the address of this object for its loss callback, so it has to live until
            // the display is closed below.
            ConnectionLoss job_loss;
            job_loss.watch(d);
            out = Drop(d, std::move(job), stop_fd).run(job_loss);
            close_display(d, job_loss.lost());
        }
        {
            std::lock_guard lock(mu);
            outcome = out;
        }
        busy.store(false);
        // Called on the worker's thread, without the lock and after the outcome is stored, so a
        // take() that follows finds it.
        if (wake)
            wake();
    }
};

DropSender::DropSender(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DropSender::~DropSender() = default;

doz::Result<std::unique_ptr<DropSender>> DropSender::create(std::function<void()> wake) {
    init_xlib_once();
    auto impl = std::make_unique<Impl>();
    impl->stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (impl->stop_fd < 0)
        return doz::fail_os("drop sender: eventfd");
    impl->display = open_display(nullptr);
    if (!impl->display)
        return doz::fail(doz::ErrorKind::other, "drop sender: cannot open the display");
    // The callback is given the address of a member of the heap object, which stays the same when
    // the unique_ptr moves into the sender.
    impl->loss.watch(impl->display);
    impl->atoms = intern_atoms(impl->display);
    impl->wake = std::move(wake);
    return std::unique_ptr<DropSender>(new DropSender(std::move(impl)));
}

bool DropSender::takes_drops(uint64_t window, IPoint at_px) {
    if (window == 0 || impl_->loss.lost())
        return false;
    return find_target(impl_->display, impl_->atoms, static_cast<Window>(window), at_px) != None;
}

bool DropSender::send(uint64_t window, IPoint at_px, std::vector<std::string> paths,
                      int answer_ms) {
    // True only means that the drop was started; its result comes later through take(). The target
    // is looked up here to refuse early, and again by the worker on its own connection.
    if (paths.empty() || impl_->busy.load() || !takes_drops(window, at_px))
        return false;
    if (impl_->thread.joinable())
        impl_->thread.join();  // finished: busy is cleared as its last step
    {
        std::lock_guard lock(impl_->mu);
        // A result of the previous drop that was not taken is discarded here, so take() cannot
        // mistake it for this one's.
        impl_->outcome.reset();
    }
    // Set before the thread exists, since the thread clears it: the other way round, a quick drop
    // could leave it set for good.
    impl_->busy.store(true);
    Job job{static_cast<Window>(window), at_px, uri_list_of(paths), answer_ms};
    Impl* raw = impl_.get();
    impl_->thread =
        std::thread([raw, job = std::move(job)]() mutable { raw->run(std::move(job)); });
    return true;
}

std::optional<DropOutcome> DropSender::take() {
    std::lock_guard lock(impl_->mu);
    // Hands out each result once; empty while a drop is running or when it was taken already.
    return std::exchange(impl_->outcome, std::nullopt);
}

}  // namespace dgui
