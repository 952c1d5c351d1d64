// The clipboard through the X11 CLIPBOARD selection: XFixes owner-change events for the
// watch, ConvertSelection (with incremental transfers) for the reader. Every object owns
// its display connection; a lost connection ends its work instead of the process.
#include "win/clipboard_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
// Xlib's Status macro would hide the project's type of that name.
#undef Status

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "dgui/xlib_init.hpp"
#include "doz/os/clock.hpp"

namespace doz::dozada::win {
namespace {

constexpr int kReplyWaitMs = 1000;  // per answer of the owner, also per INCR chunk
// Xlib counts this length in 32-bit units, so one request fetches up to 4 MiB.
constexpr long kPropertyChunkLongs = 1 << 20;

// One X connection and the flag that it has died. The flag is set by Xlib's exit handler or by a
// failed poll, and the loops test it before going on with the display. The object lives on the
// heap because the handler keeps its address.
struct DisplayConn {
    Display* dpy = nullptr;
    std::atomic<bool> lost{false};

    // Takes the place of Xlib's default handler, which would exit the process. It just records the
    // loss; the code that made the Xlib call finds the flag afterwards.
    static void on_io_error_exit(Display*, void* self) {
        static_cast<DisplayConn*>(self)->lost.store(true);
    }

    static std::unique_ptr<DisplayConn> open() {
        dgui::init_xlib_once();
        Display* d = XOpenDisplay(nullptr);
        if (!d)
            return nullptr;
        auto c = std::make_unique<DisplayConn>();
        c->dpy = d;
        // The pointer stays valid when the unique_ptr is moved, since the object itself doesn't
        // move.
        XSetIOErrorExitHandler(d, on_io_error_exit, c.get());
        return c;
    }

    ~DisplayConn() {
        if (dpy)
            XCloseDisplay(dpy);
    }
};

// Wakes a blocked poll through a pipe. The byte is not read back, so the read end stays readable
// and one wake() also ends later waits that reach poll. The watch and the holders of waker() share
// ownership, which keeps the descriptors open until the last of them lets go.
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
        // The result can be ignored: a full pipe is already readable, and the non-blocking end
        // returns instead of stalling the caller.
        [[maybe_unused]] ssize_t n = ::write(write_fd_, &b, 1);
    }
    int read_fd() const { return read_fd_; }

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
    // Xlib may already have read events into its own queue, where poll on the socket would not see
    // them. XPending also sends requests still in the output buffer.
    if (XPending(c.dpy) > 0)
        return WaitResult::events;
    pollfd fds[2] = {{ConnectionNumber(c.dpy), POLLIN, 0}, {waker_fd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    // An interrupted poll is reported as events; the caller finds its queue empty and waits again.
    if (n < 0)
        return errno == EINTR ? WaitResult::events : WaitResult::lost;
    // Tested before the socket, so a wake-up wins when both became ready during the poll.
    if (fds[1].revents)
        return WaitResult::woken;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        c.lost.store(true);
        return WaitResult::lost;
    }
    // Reads what has arrived without blocking. A connection closed by the server may show up here,
    // through the exit handler, hence the second look at the flag.
    XEventsQueued(c.dpy, QueuedAfterReading);
    return c.lost.load() ? WaitResult::lost : WaitResult::events;
}

// Reports new clipboard owners, one per call of wait_change(). listen() has to succeed first:
// until then wait_change() discards the events it reads and goes on waiting.
class X11Watch final : public ClipboardWatch {
  public:
    X11Watch(std::unique_ptr<DisplayConn> c, std::shared_ptr<PipeWaker> w)
        : conn_(std::move(c)), waker_(std::move(w)) {
        clipboard_ = XInternAtom(conn_->dpy, "CLIPBOARD", False);
    }

    Status listen() override {
        int error_base = 0;
        // The server assigns extension event numbers at run time, so wait_change() recognises its
        // event by this base.
        if (!XFixesQueryExtension(conn_->dpy, &event_base_, &error_base))
            return fail(ErrorKind::not_found, "the display has no XFixes extension");
        XFixesSelectSelectionInput(conn_->dpy, DefaultRootWindow(conn_->dpy), clipboard_,
                                   XFixesSetSelectionOwnerNotifyMask);
        // The round trip makes sure the server has handled the selection request before listen()
        // returns, so claims after that are reported.
        XSync(conn_->dpy, False);
        listening_ = true;
        return {};
    }

    // Returns true at the first new claim and leaves further events queued for the next call.
    // False means the waker fired or the connection is gone.
    bool wait_change() override {
        for (;;) {
            if (wait_input(*conn_, waker_->read_fd()) != WaitResult::events)
                return false;
            while (!conn_->lost.load() && XPending(conn_->dpy) > 0) {
                XEvent ev;
                XNextEvent(conn_->dpy, &ev);
                if (!listening_ || ev.type != event_base_ + XFixesSelectionNotify)
                    continue;
                auto* se = reinterpret_cast<XFixesSelectionNotifyEvent*>(&ev);
                // An owner of None means the clipboard was given up, which leaves nothing to read.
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
                return true;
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

// Fetches clipboard data into a property on a small window of its own that is not shown. has()
// asks the owner for its list of formats, read() for the data in one format; both go through
// convert(), which can block while it waits for the owner.
class X11Reader final : public ClipboardReader {
  public:
    explicit X11Reader(std::unique_ptr<DisplayConn> c) : conn_(std::move(c)) {
        Display* d = conn_->dpy;
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        // Without this mask the window gets no PropertyNotify, and incremental transfers would
        // time out. SelectionNotify arrives without a mask.
        XSelectInput(d, window_, PropertyChangeMask);
        clipboard_ = XInternAtom(d, "CLIPBOARD", False);
        targets_ = XInternAtom(d, "TARGETS", False);
        incr_ = XInternAtom(d, "INCR", False);
        property_ = XInternAtom(d, "DOZ_CLIPBOARD_DATA", False);
    }
    // The body runs before conn_ is destroyed, so the window goes while the display is still open.
    ~X11Reader() override {
        if (!conn_->lost.load())
            XDestroyWindow(conn_->dpy, window_);
    }

    bool has(ClipFormat format) override {
        // Asked once and kept for the reader's lifetime, even when the answer was empty. A later
        // change of owner doesn't refresh the list.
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
        // An owner may answer in another type than the one asked for; such data counts as absent.
        if (!got || got->type != target)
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
        // Data that is too short or doesn't start with "BM" is refused. A file of exactly 14 bytes
        // gives an empty string.
        if (bytes.size() < 14 || bytes[0] != 'B' || bytes[1] != 'M')
            return std::nullopt;
        return bytes.substr(14);
    }

    std::vector<Atom> read_targets() {
        std::vector<Atom> out;
        auto got = convert(targets_);
        // Atoms travel as 32-bit items, which Xlib hands over as longs: with 8-byte longs, 24
        // bytes are three atoms.
        if (!got || got->format != 32)
            return out;
        size_t n = got->bytes.size() / sizeof(long);
        for (size_t i = 0; i < n; ++i) {
            long v;
            // Copied because the string's bytes need not be aligned for a long.
            std::memcpy(&v, got->bytes.data() + i * sizeof(long), sizeof v);
            out.push_back(static_cast<Atom>(v));
        }
        return out;
    }

    // Waits for an event of `type` on our window; false on timeout or a lost display.
    bool wait_event(int type, XEvent& ev, int timeout_ms) {
        // The deadline is fixed once, so unrelated events can't stretch the wait. Events of other
        // types stay in the queue.
        int64_t deadline = os::monotonic_millis() + timeout_ms;
        for (;;) {
            if (conn_->lost.load())
                return false;
            if (XCheckTypedWindowEvent(conn_->dpy, window_, type, &ev))
                return true;
            int64_t left = deadline - os::monotonic_millis();
            if (left <= 0)
                return false;
            // The result isn't needed: after a timeout or an interruption the loop looks at the
            // queue and the remaining time again.
            pollfd p{ConnectionNumber(conn_->dpy), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left));
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
                conn_->lost.store(true);
                return false;
            }
            XEventsQueued(conn_->dpy, QueuedAfterReading);
        }
    }

    // Reads the whole property (and deletes it unless told not to). Items of format 32
    // are longs in memory. A missing property reads as type None.
    std::optional<Converted> take_property(bool remove = true) {
        Converted out;
        long offset = 0;
        // Fetches the property in pieces, starting each at the offset reached so far. A full piece
        // of 4,194,304 bytes moves the offset by 4,194,304 * 8 / 32 = 1,048,576 units.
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
                // Checked before appending, so the buffer stays within the limit. The size counts
                // bytes in memory, where a format 32 item takes a whole long.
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
            // A piece without items would not move the offset, so the loop ends there even if the
            // server reports more.
            if (after == 0 || count == 0)
                break;
        }
        if (remove) {
            // During an incremental transfer the delete is the signal for the next chunk, so it
            // comes after the whole property has been read.
            XDeleteProperty(conn_->dpy, window_, property_);
            XFlush(conn_->dpy);
        }
        return out;
    }

    // Asks the owner to write the selection as `target` into our property, waits for its notice
    // and collects the data, in one go or chunk by chunk. A refusal, a timeout, a lost display or
    // too much data gives nullopt; parts already received are dropped.
    std::optional<Converted> convert(Atom target) {
        if (conn_->lost.load())
            return std::nullopt;
        Display* d = conn_->dpy;
        // Without an owner nobody supplies data, so this returns at once.
        if (XGetSelectionOwner(d, clipboard_) == None)
            return std::nullopt;
        // Removes what an earlier, abandoned request may have left, so it can't pass for this
        // answer.
        XDeleteProperty(d, window_, property_);
        XConvertSelection(d, clipboard_, target, property_, window_, CurrentTime);
        XFlush(d);
        XEvent ev;
        if (!wait_event(SelectionNotify, ev, kReplyWaitMs))
            return std::nullopt;
        // The owner answers with property None when it can't supply the target.
        if (ev.xselection.property == None)
            return std::nullopt;
        // Kept for now: if this is an INCR announcement, deleting it starts the transfer, and old
        // notices must be drained first.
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
        // A PropertyNewValue left over from the announcement would be taken for the first chunk.
        while (XCheckTypedWindowEvent(d, window_, PropertyNotify, &ev)) {
        }
        XDeleteProperty(d, window_, property_);
        XFlush(d);
        Converted whole;
        for (;;) {
            XEvent pe;
            bool got = false;
            while (wait_event(PropertyNotify, pe, kReplyWaitMs)) {
                // Our own deletes raise notices as well; the state tells them from a new chunk.
                // Each notice received starts a fresh wait of kReplyWaitMs.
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
            // The property is already gone, so this notice announced nothing new; wait for the
            // next one.
            if (chunk->type == None)
                continue;
            // If the first chunk is already empty, the type is still None and read() reports no
            // data.
            if (chunk->bytes.empty())
                return whole;
            // The limit covers the sum of the chunks, since take_property() checks each one by
            // itself.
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

}  // namespace

// The watch comes back idle and reports changes after listen(). If the pipe can't be made, the
// connection just opened is closed on return.
Result<std::unique_ptr<ClipboardWatch>> open_clipboard_watch() {
    auto conn = DisplayConn::open();
    if (!conn)
        return fail(ErrorKind::not_found, "cannot open the X display");
    auto waker = PipeWaker::create();
    if (!waker)
        return fail_os("pipe");
    return std::unique_ptr<ClipboardWatch>(new X11Watch(std::move(conn), std::move(waker)));
}

// A connection of its own keeps the reader's answers out of the watch's loop, which discards
// events it doesn't know.
Result<std::unique_ptr<ClipboardReader>> open_clipboard_reader() {
    auto conn = DisplayConn::open();
    if (!conn)
        return fail(ErrorKind::not_found, "cannot open the X display");
    return std::unique_ptr<ClipboardReader>(new X11Reader(std::move(conn)));
}

}  // namespace doz::dozada::win
