// The clipboard through the X11 CLIPBOARD selection: XFixes owner-change events for the
// watch, ConvertSelection (with incremental transfers) for the reader, SelectionRequest
// answers (incremental for large data) for the owner. Every object owns
// its display connection; a lost connection ends its work instead of the process.
//
// Index of sections:
//   [SECTION] Connections and waits
//   [SECTION] The watch
//   [SECTION] The reader
//   [SECTION] Own claims
//   [SECTION] The owner
//   [SECTION] Entry points
#include "sys/clipboard_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
// Xlib's Status macro would hide the project's type of that name.
#undef Status

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ddesk/xconn_loss.hpp"
#include "ddesk/xlib_init.hpp"
#include "doz/os/clock.hpp"
#include "doz/thread.hpp"
#include "doz/utf8.hpp"
#include "sys/exit_gate.hpp"

namespace doz::dozada::win {
namespace {

// [SECTION] Connections and waits

constexpr int kReplyWaitMs = 1000;  // per answer of the owner, also per INCR chunk
constexpr long kPropertyChunkLongs = 1 << 20;

struct DisplayConn {
    Display* dpy = nullptr;
    std::atomic<bool> lost{false};

    static void on_io_error_exit(Display*, void* self) {
        static_cast<DisplayConn*>(self)->lost.store(true);
    }

    static std::unique_ptr<DisplayConn> open() {
        Display* d = dgui::open_display(nullptr);
        if (!d)
            return nullptr;
        auto c = std::make_unique<DisplayConn>();
        c->dpy = d;
        XSetIOErrorExitHandler(d, on_io_error_exit, c.get());
        return c;
    }

    ~DisplayConn() { dgui::close_display(dpy, lost.load()); }
};

class PipeWaker final : public ClipboardWaker {
  public:
    static std::shared_ptr<PipeWaker> create() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return nullptr;
        return std::shared_ptr<PipeWaker>(new PipeWaker(fds[0], fds[1]));
    }
    ~PipeWaker() override {
        ::close(read_fd_);
        ::close(write_fd_);
    }
    void wake() override {
        char b = 1;
        [[maybe_unused]] ssize_t n = ::write(write_fd_, &b, 1);
    }
    int read_fd() const { return read_fd_; }
    // Takes the wakes so far, so the next wait blocks again.
    void drain() {
        char buf[64];
        while (::read(read_fd_, buf, sizeof buf) > 0) {
        }
    }

  private:
    PipeWaker(int r, int w) : read_fd_(r), write_fd_(w) {}
    int read_fd_;
    int write_fd_;
};

enum class WaitResult { events, woken, lost };

// Waits until the connection has input (which may still be less than a whole event), the
// waker fired, or the connection is gone.
WaitResult wait_input(DisplayConn& c, int waker_fd) {
    if (c.lost.load())
        return WaitResult::lost;
    if (XPending(c.dpy) > 0)
        return WaitResult::events;
    pollfd fds[2] = {{ConnectionNumber(c.dpy), POLLIN, 0}, {waker_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0)
        return errno == EINTR ? WaitResult::events : WaitResult::lost;
    if (fds[1].revents)
        return WaitResult::woken;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        c.lost.store(true);
        return WaitResult::lost;
    }
    XEventsQueued(c.dpy, QueuedAfterReading);
    return c.lost.load() ? WaitResult::lost : WaitResult::events;
}

// Waits for an event of `type` on `window`; false on timeout or a lost display.
bool wait_window_event(DisplayConn& c, Window window, int type, XEvent& ev, int timeout_ms) {
    int64_t deadline = os::monotonic_millis() + timeout_ms;
    for (;;) {
        if (c.lost.load())
            return false;
        if (XCheckTypedWindowEvent(c.dpy, window, type, &ev))
            return true;
        int64_t left = deadline - os::monotonic_millis();
        if (left <= 0)
            return false;
        pollfd p{ConnectionNumber(c.dpy), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            c.lost.store(true);
            return false;
        }
        XEventsQueued(c.dpy, QueuedAfterReading);
    }
}

// [SECTION] The watch

class X11Watch final : public ClipboardWatch {
  public:
    X11Watch(std::unique_ptr<DisplayConn> c, std::shared_ptr<PipeWaker> w)
        : conn_(std::move(c)), waker_(std::move(w)) {
        clipboard_ = XInternAtom(conn_->dpy, "CLIPBOARD", False);
    }

    Status listen() override {
        int error_base = 0;
        if (!XFixesQueryExtension(conn_->dpy, &event_base_, &error_base))
            return fail(ErrorKind::not_found, "the display has no XFixes extension");
        XFixesSelectSelectionInput(conn_->dpy, DefaultRootWindow(conn_->dpy), clipboard_,
                                   XFixesSetSelectionOwnerNotifyMask);
        XSync(conn_->dpy, False);
        listening_ = true;
        return {};
    }

    std::optional<ClipboardChange> wait_change() override {
        for (;;) {
            if (wait_input(*conn_, waker_->read_fd()) != WaitResult::events)
                return std::nullopt;
            while (!conn_->lost.load() && XPending(conn_->dpy) > 0) {
                XEvent ev;
                XNextEvent(conn_->dpy, &ev);
                if (!listening_ || ev.type != event_base_ + XFixesSelectionNotify)
                    continue;
                auto* se = reinterpret_cast<XFixesSelectionNotifyEvent*>(&ev);
                if (se->subtype != XFixesSetSelectionOwnerNotify || se->owner == None)
                    continue;
                // One change per claim of the selection: the same owner and claim time
                // reported twice is one clipboard state.
                if (have_last_ && se->owner == last_owner_ &&
                    se->selection_timestamp == last_claim_)
                    continue;
                have_last_ = true;
                last_owner_ = se->owner;
                last_claim_ = se->selection_timestamp;
                return ClipboardChange{static_cast<uint64_t>(se->owner),
                                       static_cast<uint64_t>(se->selection_timestamp)};
            }
        }
    }

    std::shared_ptr<ClipboardWaker> waker() override { return waker_; }

  private:
    std::unique_ptr<DisplayConn> conn_;
    std::shared_ptr<PipeWaker> waker_;
    Atom clipboard_ = None;
    int event_base_ = 0;
    bool listening_ = false;
    bool have_last_ = false;
    Window last_owner_ = None;
    Time last_claim_ = 0;
};

// [SECTION] The reader

class X11Reader final : public ClipboardReader {
  public:
    explicit X11Reader(std::unique_ptr<DisplayConn> c) : conn_(std::move(c)) {
        Display* d = conn_->dpy;
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d, window_, PropertyChangeMask);
        clipboard_ = XInternAtom(d, "CLIPBOARD", False);
        targets_ = XInternAtom(d, "TARGETS", False);
        incr_ = XInternAtom(d, "INCR", False);
        property_ = XInternAtom(d, "DOZ_CLIPBOARD_DATA", False);
    }
    ~X11Reader() override {
        if (!conn_->lost.load())
            XDestroyWindow(conn_->dpy, window_);
    }

    bool has(ClipFormat format) override {
        if (!offered_)
            offered_ = read_targets();
        Atom a = atom_of(format);
        for (Atom t : *offered_)
            if (t == a)
                return true;
        return false;
    }

    std::optional<std::string> read(ClipFormat format) override {
        Atom target = atom_of(format);
        auto got = convert(target);
        if (!got)
            return std::nullopt;
        // A reply typed otherwise is an owner answering every target with its one data;
        // password managers, though, type their hint as text, and it counts all the same.
        if (got->type != target && format != ClipFormat::secret_hint)
            return std::nullopt;
        if (format == ClipFormat::bitmap)
            return strip_bmp_file_header(std::move(got->bytes));
        return std::move(got->bytes);
    }

  private:
    struct Converted {
        Atom type = None;
        int format = 0;
        std::string bytes;
    };

    Atom atom_of(ClipFormat f) {
        const char* name = "";
        switch (f) {
            case ClipFormat::opt_out:
                name = "CanIncludeInClipboardHistory";
                break;
            case ClipFormat::secret_hint:
                name = "x-kde-passwordManagerHint";
                break;
            case ClipFormat::png:
                name = "image/png";
                break;
            case ClipFormat::text:
                name = "UTF8_STRING";
                break;
            case ClipFormat::bitmap:
                name = "image/bmp";
                break;
        }
        return XInternAtom(conn_->dpy, name, False);
    }

    // Bitmaps travel as BMP files; the bitmap itself follows the 14-byte file header.
    static std::optional<std::string> strip_bmp_file_header(std::string bytes) {
        if (bytes.size() < 14 || bytes[0] != 'B' || bytes[1] != 'M')
            return std::nullopt;
        return bytes.substr(14);
    }

    std::vector<Atom> read_targets() {
        std::vector<Atom> out;
        auto got = convert(targets_);
        if (!got || got->format != 32)
            return out;
        size_t n = got->bytes.size() / sizeof(long);
        for (size_t i = 0; i < n; ++i) {
            long v;
            std::memcpy(&v, got->bytes.data() + i * sizeof(long), sizeof v);
            out.push_back(static_cast<Atom>(v));
        }
        return out;
    }

    // Waits for an event of `type` on our window; false on timeout or a lost display.
    bool wait_event(int type, XEvent& ev, int timeout_ms) {
        return wait_window_event(*conn_, window_, type, ev, timeout_ms);
    }

    // Reads the whole property (and deletes it unless told not to). Items of format 32
    // are longs in memory. A missing property reads as type None.
    std::optional<Converted> take_property(bool remove = true) {
        Converted out;
        long offset = 0;
        for (;;) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(conn_->dpy, window_, property_, offset, kPropertyChunkLongs,
                                   False, AnyPropertyType, &type, &format, &count, &after,
                                   &data) != Success)
                return std::nullopt;
            size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
            if (data) {
                if (out.bytes.size() + count * unit > kMaxClipboardBytes) {
                    XFree(data);
                    return std::nullopt;
                }
                out.bytes.append(reinterpret_cast<char*>(data), count * unit);
                XFree(data);
            }
            out.type = type;
            out.format = format;
            // Offsets count 32-bit units of the server's data.
            offset += static_cast<long>(count * static_cast<unsigned long>(format) / 32);
            if (after == 0 || count == 0)
                break;
        }
        if (remove) {
            XDeleteProperty(conn_->dpy, window_, property_);
            XFlush(conn_->dpy);
        }
        return out;
    }

    std::optional<Converted> convert(Atom target) {
        if (conn_->lost.load())
            return std::nullopt;
        Display* d = conn_->dpy;
        if (XGetSelectionOwner(d, clipboard_) == None)
            return std::nullopt;
        XDeleteProperty(d, window_, property_);
        XConvertSelection(d, clipboard_, target, property_, window_, CurrentTime);
        XFlush(d);
        XEvent ev;
        if (!wait_event(SelectionNotify, ev, kReplyWaitMs))
            return std::nullopt;
        if (ev.xselection.property == None)
            return std::nullopt;
        auto first = take_property(false);
        if (!first)
            return std::nullopt;
        if (first->type != incr_) {
            XDeleteProperty(d, window_, property_);
            XFlush(d);
            return first;
        }

        // Incremental transfer: the owner writes one chunk after each delete; a
        // zero-length chunk ends it. Notices queued so far (the INCR property's own)
        // are dropped before the delete that starts the transfer.
        XSync(d, False);
        while (XCheckTypedWindowEvent(d, window_, PropertyNotify, &ev)) {
        }
        XDeleteProperty(d, window_, property_);
        XFlush(d);
        Converted whole;
        for (;;) {
            XEvent pe;
            bool got = false;
            while (wait_event(PropertyNotify, pe, kReplyWaitMs)) {
                if (pe.xproperty.atom == property_ && pe.xproperty.state == PropertyNewValue) {
                    got = true;
                    break;
                }
            }
            if (!got)
                return std::nullopt;
            auto chunk = take_property();
            if (!chunk)
                return std::nullopt;
            if (chunk->type == None)
                continue;
            if (chunk->bytes.empty())
                return whole;
            if (whole.bytes.size() + chunk->bytes.size() > kMaxClipboardBytes)
                return std::nullopt;
            whole.type = chunk->type;
            whole.format = chunk->format;
            whole.bytes += chunk->bytes;
        }
    }

    std::unique_ptr<DisplayConn> conn_;
    Window window_ = None;
    Atom clipboard_ = None, targets_ = None, incr_ = None, property_ = None;
    std::optional<std::vector<Atom>> offered_;
};

// [SECTION] Own claims

// This process's latest claims, for the listener to tell its own writes.
struct OwnClaims {
    std::mutex mu;
    std::array<ClipboardChange, 8> claims{};  // guarded by mu
    size_t next = 0;                          // guarded by mu
};

OwnClaims& own_claims() {
    // Never destroyed: the listener may ask while the process exits.
    static OwnClaims* c = new OwnClaims;
    return *c;
}

void remember_own_claim(const ClipboardChange& claim) {
    auto& c = own_claims();
    std::lock_guard lock(c.mu);
    c.claims[c.next] = claim;
    c.next = (c.next + 1) % c.claims.size();
}

// [SECTION] The owner

// STRING is Latin-1; a character outside it becomes one '?'.
std::string to_latin1(std::string_view utf8) {
    std::string out;
    for (char16_t u : utf8_to_utf16(utf8)) {
        if (u >= 0xDC00 && u <= 0xDFFF)
            continue;  // the second half of a pair, whose first half gave the '?'
        out.push_back(u <= 0xFF ? static_cast<char>(u) : '?');
    }
    return out;
}

// What the owner thread, its handle and its workers share.
struct OwnerState {
    ExitGate gate;
    std::atomic<bool> owns{true};
    std::atomic<bool> stopping{false};
    std::shared_ptr<PipeWaker> waker;
    // The workers' results by target, taken by the owner thread when it is woken.
    std::mutex mu;
    std::vector<std::pair<Atom, std::optional<std::string>>> made;
};

// One offered target: its bytes, or for a made one (the image's) the maker, the bytes
// while they are kept or needed, and whether they are kept once made.
struct OwnerTarget {
    Atom atom = None;
    std::shared_ptr<const std::string> bytes;
    std::function<std::optional<std::string>()> make;
    bool keep = false;
    bool making = false;
};

// Serves the selection requests of the owner's window until the claim is lost or stopped.
// A request for a target still to be made waits, unanswered, while a worker makes it; the
// thread goes on answering everything else meanwhile.
class OwnerServer {
  public:
    OwnerServer(std::unique_ptr<DisplayConn> c, Window w, std::vector<OwnerTarget> targets,
                std::shared_ptr<OwnerState> st)
        : conn_(std::move(c)), window_(w), targets_(std::move(targets)), state_(std::move(st)) {
        Display* d = conn_->dpy;
        clipboard_ = XInternAtom(d, "CLIPBOARD", False);
        targets_atom_ = XInternAtom(d, "TARGETS", False);
        incr_ = XInternAtom(d, "INCR", False);
    }

    void run() {
        for (OwnerTarget& t : targets_)
            if (t.make && t.keep)
                start_making(t);
        while (state_->owns.load()) {
            const WaitResult r = wait_input(*conn_, state_->waker->read_fd());
            if (r == WaitResult::lost)
                break;
            if (r == WaitResult::woken) {
                state_->waker->drain();
                if (state_->stopping.load())
                    break;
                take_made();
            }
            while (!conn_->lost.load() && XPending(conn_->dpy) > 0) {
                XEvent ev;
                XNextEvent(conn_->dpy, &ev);
                handle(ev);
            }
            if (conn_->lost.load())
                break;
        }
        state_->owns.store(false);
        state_->gate.leave(conn_);
    }

  private:
    // One incremental transfer to one requestor's property.
    struct Transfer {
        Window requestor = None;
        Atom property = None;
        Atom type = None;
        std::shared_ptr<const std::string> data;
        size_t offset = 0;
    };

    void handle(XEvent& ev) {
        switch (ev.type) {
            case SelectionClear:
                if (ev.xselectionclear.window == window_ &&
                    ev.xselectionclear.selection == clipboard_)
                    state_->owns.store(false);
                break;
            case SelectionRequest:
                answer(ev.xselectionrequest);
                break;
            case PropertyNotify:
                if (ev.xproperty.state == PropertyDelete)
                    next_chunk(ev.xproperty.window, ev.xproperty.atom);
                break;
            case DestroyNotify:
                std::erase_if(transfers_, [&](const Transfer& t) {
                    return t.requestor == ev.xdestroywindow.window;
                });
                break;
            default:
                break;
        }
    }

    OwnerTarget* target_of(Atom atom) {
        for (OwnerTarget& t : targets_)
            if (t.atom == atom)
                return &t;
        return nullptr;
    }

    void answer(const XSelectionRequestEvent& req) {
        OwnerTarget* target = target_of(req.target);
        if (req.selection == clipboard_ && state_->owns.load() && target && !target->bytes &&
            target->make) {
            // Answered once the worker made it.
            waiting_.push_back(req);
            start_making(*target);
            return;
        }
        reply(req, req.selection == clipboard_ && state_->owns.load() ? serve(req) : None);
    }

    void reply(const XSelectionRequestEvent& req, Atom property) {
        Display* d = conn_->dpy;
        XSelectionEvent ev{};
        ev.type = SelectionNotify;
        ev.display = d;
        ev.requestor = req.requestor;
        ev.selection = req.selection;
        ev.target = req.target;
        ev.time = req.time;
        ev.property = property;
        XSendEvent(d, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&ev));
        XFlush(d);
    }

    void start_making(OwnerTarget& target) {
        if (target.making)
            return;
        target.making = true;
        auto run = [st = state_, atom = target.atom, make = target.make] {
            std::optional<std::string> out = make();
            {
                std::lock_guard lk(st->mu);
                st->made.emplace_back(atom, std::move(out));
            }
            st->waker->wake();
        };
        if (!spawn_named("doz-island-clip-conv", std::move(run))) {
            std::lock_guard lk(state_->mu);
            state_->made.emplace_back(target.atom, std::nullopt);
            take_made_locked();
        }
    }

    void take_made() {
        std::lock_guard lk(state_->mu);
        take_made_locked();
    }

    // A worker's bytes answer every request that waited for them; a refusal refuses them.
    // Bytes not kept are then left to the transfers they started.
    void take_made_locked() {
        std::vector<std::pair<Atom, std::optional<std::string>>> made = std::move(state_->made);
        state_->made.clear();
        for (auto& [atom, out] : made) {
            OwnerTarget* target = target_of(atom);
            if (!target)
                continue;
            target->making = false;
            if (out)
                target->bytes = std::make_shared<const std::string>(std::move(*out));
            std::vector<XSelectionRequestEvent> still;
            for (const XSelectionRequestEvent& req : waiting_) {
                if (req.target != atom)
                    still.push_back(req);
                else
                    reply(req, target->bytes && state_->owns.load() ? serve(req) : None);
            }
            waiting_ = std::move(still);
            if (!target->keep)
                target->bytes.reset();
        }
    }

    // Writes the answer to a request of ours; the property written, None for a refusal.
    Atom serve(const XSelectionRequestEvent& req) {
        Display* d = conn_->dpy;
        // Requestors of the old kind name no property: the target is used instead.
        Atom property = req.property == None ? req.target : req.property;
        const OwnerTarget* target = target_of(req.target);
        const std::shared_ptr<const std::string> data = target ? target->bytes : nullptr;
        if (req.target == targets_atom_) {
            std::vector<long> list{static_cast<long>(targets_atom_)};
            for (const auto& t : targets_)
                list.push_back(static_cast<long>(t.atom));
            XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list.data()),
                            static_cast<int>(list.size()));
        } else if (data && data->size() <= kClipboardChunkBytes) {
            XChangeProperty(d, req.requestor, property, req.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data->data()),
                            static_cast<int>(data->size()));
        } else if (data) {
            // A new request for the same property replaces a transfer still under way.
            std::erase_if(transfers_, [&](const Transfer& t) {
                return t.requestor == req.requestor && t.property == property;
            });
            // Our own mask on the requestor's window: its deletes pace the chunks.
            XSelectInput(d, req.requestor, PropertyChangeMask | StructureNotifyMask);
            long size = static_cast<long>(data->size());
            XChangeProperty(d, req.requestor, property, incr_, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&size), 1);
            transfers_.push_back({req.requestor, property, req.target, data, 0});
        } else {
            return None;
        }
        return property;
    }

    // The requestor took the last piece: the next one, and a zero-length piece at the end.
    void next_chunk(Window requestor, Atom property) {
        auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
            return t.requestor == requestor && t.property == property;
        });
        if (it == transfers_.end())
            return;
        Display* d = conn_->dpy;
        size_t n = std::min(kClipboardChunkBytes, it->data->size() - it->offset);
        XChangeProperty(d, requestor, property, it->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(it->data->data() + it->offset),
                        static_cast<int>(n));
        it->offset += n;
        if (n == 0) {
            transfers_.erase(it);
            bool more = std::any_of(transfers_.begin(), transfers_.end(),
                                    [&](const Transfer& t) { return t.requestor == requestor; });
            if (!more)
                XSelectInput(d, requestor, NoEventMask);
        }
        XFlush(d);
    }

    std::unique_ptr<DisplayConn> conn_;
    Window window_;
    std::vector<OwnerTarget> targets_;
    std::shared_ptr<OwnerState> state_;
    Atom clipboard_ = None, targets_atom_ = None, incr_ = None;
    std::vector<Transfer> transfers_;
    std::vector<XSelectionRequestEvent> waiting_;
};

class X11Owner final : public ClipboardOwner {
  public:
    X11Owner(std::shared_ptr<OwnerState> st, ClipboardChange claim)
        : state_(std::move(st)), claim_(claim) {}
    ~X11Owner() override {
        state_->gate.stop_and_wait([&] {
            state_->stopping.store(true);
            state_->waker->wake();
        });
    }
    bool owns() const override { return state_->owns.load(); }
    ClipboardChange claim() const override { return claim_; }

  private:
    std::shared_ptr<OwnerState> state_;
    ClipboardChange claim_;
};

std::vector<OwnerTarget> targets_of(Display* d, ClipboardContent content) {
    std::vector<OwnerTarget> out;
    auto atom = [&](const char* name) { return XInternAtom(d, name, False); };
    auto ready = [](std::string bytes) {
        return std::make_shared<const std::string>(std::move(bytes));
    };
    if (auto* text = std::get_if<ClipboardText>(&content)) {
        std::string latin1 = to_latin1(text->utf8);
        out.push_back({atom("UTF8_STRING"), ready(text->utf8), {}});
        out.push_back({atom("text/plain;charset=utf-8"), ready(std::move(text->utf8)), {}});
        out.push_back({XA_STRING, ready(std::move(latin1)), {}});
    } else {
        auto& image = std::get<ClipboardImage>(content);
        out.push_back({atom("image/png"), nullptr, std::move(image.png), true});
        out.push_back({atom("image/bmp"), nullptr, std::move(image.bmp), false});
    }
    return out;
}

}  // namespace

// [SECTION] Entry points

Result<std::unique_ptr<ClipboardOwner>> own_clipboard(ClipboardContent content) {
    auto conn = DisplayConn::open();
    if (!conn)
        return fail(ErrorKind::not_found, "cannot open the X display");
    auto waker = PipeWaker::create();
    if (!waker)
        return fail_os("pipe");
    Display* d = conn->dpy;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    // The claim carries the server's time, which a zero-length append to our own window
    // reports.
    Atom stamp = XInternAtom(d, "DOZ_CLIPBOARD_STAMP", False);
    XChangeProperty(d, w, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(d);
    XEvent ev;
    if (!wait_window_event(*conn, w, PropertyNotify, ev, kReplyWaitMs))
        return fail(ErrorKind::timed_out, "the display reported no time");
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    // Known before the claim, so that the listener never takes the claim for another's.
    const ClipboardChange claim{static_cast<uint64_t>(w), static_cast<uint64_t>(ev.xproperty.time)};
    remember_own_claim(claim);
    XSetSelectionOwner(d, clipboard, w, ev.xproperty.time);
    if (XGetSelectionOwner(d, clipboard) != w || conn->lost.load())
        return fail(ErrorKind::other, "the clipboard claim was refused");
    auto state = std::make_shared<OwnerState>();
    state->waker = std::move(waker);
    auto server =
        std::make_shared<OwnerServer>(std::move(conn), w, targets_of(d, std::move(content)), state);
    if (!spawn_named("doz-island-clip-owner", [server] { server->run(); }))
        return fail(ErrorKind::other, "the clipboard thread could not be started");
    return std::unique_ptr<ClipboardOwner>(new X11Owner(std::move(state), claim));
}

bool is_own_clipboard_claim(const ClipboardChange& change) {
    auto& c = own_claims();
    std::lock_guard lock(c.mu);
    return change.owner != 0 &&
           std::any_of(c.claims.begin(), c.claims.end(), [&](const ClipboardChange& own) {
               return own.owner == change.owner && own.claimed_at == change.claimed_at;
           });
}

Result<std::unique_ptr<ClipboardWatch>> open_clipboard_watch() {
    auto conn = DisplayConn::open();
    if (!conn)
        return fail(ErrorKind::not_found, "cannot open the X display");
    auto waker = PipeWaker::create();
    if (!waker)
        return fail_os("pipe");
    return std::unique_ptr<ClipboardWatch>(new X11Watch(std::move(conn), std::move(waker)));
}

Result<std::unique_ptr<ClipboardReader>> open_clipboard_reader() {
    auto conn = DisplayConn::open();
    if (!conn)
        return fail(ErrorKind::not_found, "cannot open the X display");
    return std::unique_ptr<ClipboardReader>(new X11Reader(std::move(conn)));
}

}  // namespace doz::dozada::win
