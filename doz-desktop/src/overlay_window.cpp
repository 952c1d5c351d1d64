// The overlay window on X11: an override-redirect window of a 32-bit TrueColor visual with
// its own colormap, painted with XPutImage from the owner's buffer. Only the event thread
// touches the display after creation; the public methods leave work under the mutex and
// wake the thread through a pipe.

#include "ddesk/overlay_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#undef Status  // Xlib macro; clashes with doz::Status
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ddesk/xconn_loss.hpp"
#include "ddesk/xlib_init.hpp"

namespace dgui {

namespace {

// Work left for the event thread; later calls overwrite earlier ones.
struct Pending {
    // An empty optional means no change was asked for. The rectangle is in root coordinates, even
    // for an embedded window.
    std::optional<IRect> rect;
    std::optional<std::vector<uint8_t>> pixels;
    int pixels_w = 0;
    int pixels_h = 0;
    std::optional<bool> visible;
    bool raise = false;
    std::optional<uint64_t> owner;
    std::optional<uint64_t> parent;
};

// Runs of pixels with alpha above `threshold`, as banded rectangles: rows with the same
// runs as the row above extend the band instead of starting one.
std::vector<XRectangle> opaque_bands(const std::vector<uint8_t>& bgra, int w, int h,
                                     uint8_t threshold) {
    // For example, rows 0 and 1 opaque at x 1 and 2 with row 2 clear give one rectangle: x 1, y 0,
    // width 2, height 2. A clear row has no runs and so starts an empty band; opaque rows below it
    // start a new one.
    std::vector<XRectangle> out;
    std::vector<std::pair<int, int>> prev, runs;
    size_t band_start = 0;
    for (int y = 0; y < h; ++y) {
        runs.clear();
        const uint8_t* row = bgra.data() + size_t(y) * w * 4;
        for (int x = 0; x < w;) {
            // Alpha is the fourth byte of each pixel. A pixel exactly at the threshold counts as
            // clear.
            if (row[x * 4 + 3] <= threshold) {
                ++x;
                continue;
            }
            int x0 = x;
            while (x < w && row[x * 4 + 3] > threshold)
                ++x;
            // Runs are half open: x1 is the first pixel past the run, so the width is x1 - x0.
            runs.emplace_back(x0, x);
        }
        if (y > 0 && runs == prev) {
            // Every rectangle from band_start on belongs to the current band, so all of them grow
            // by one row together.
            for (size_t i = band_start; i < out.size(); ++i)
                ++out[i].height;
            continue;
        }
        band_start = out.size();
        // Bands come out top to bottom and runs left to right, the order that update_shape
        // promises the server with YXBanded.
        for (auto [x0, x1] : runs)
            out.push_back(XRectangle{short(x0), short(y), (unsigned short)(x1 - x0), 1});
        std::swap(prev, runs);
    }
    return out;
}

// XRectangle has no comparison of its own. Lists of different lengths compare as unequal.
bool same_rects(const std::vector<XRectangle>& a, const std::vector<XRectangle>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const XRectangle& p, const XRectangle& q) {
            return p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height;
        });
}

// Button 1 falls to the default. Wheel buttons would too, so the caller has to drop them first.
MouseButton button_of(unsigned int x_button) {
    switch (x_button) {
        case Button2:
            return MouseButton::middle;
        case Button3:
            return MouseButton::secondary;
        default:
            return MouseButton::primary;
    }
}

}  // namespace

struct OverlayWindow::Impl {
    OverlayOptions options;

    // Made by `create`; afterwards used by the event thread only (and by the destructor
    // once the thread has ended).
    Display* d = nullptr;
    Window root = 0;
    Window win = 0;
    Colormap cmap = 0;
    GC gc = nullptr;
    unsigned long red_mask = 0, green_mask = 0, blue_mask = 0;
    Atom cm_selection = 0;
    // -1 means XFixes is missing; apply then looks for a compositor at each paint.
    int xfixes_event_base = -1;
    bool has_shape = false;
    int wake_r = -1, wake_w = -1;
    std::atomic<bool> lost{false};
    // Set by the event thread when the window was destroyed with its parent.
    std::atomic<bool> destroyed{false};

    // Event thread state.
    IRect rect;
    std::vector<uint8_t> pixels;
    int pixels_w = 0, pixels_h = 0;
    bool compositing = false;
    // No value means the window is unshaped, while an empty list means a shape with no area, which
    // shows nothing. The two must not be mixed up.
    std::optional<std::vector<XRectangle>> shape;  // the bounding shape set, if any
    bool hovered = false;
    bool want_visible = false;
    Window parent = 0;  // the window it was made a child of; 0 the root
    uint64_t synced = 0;

    std::mutex mu;
    std::condition_variable synced_cv;
    Pending pending;              // guarded by mu
    bool stop = false;            // guarded by mu
    // Ticket numbers that only go up: sync takes the next one from sync_requested, and the event
    // thread copies the highest it has served to sync_done.
    uint64_t sync_requested = 0;  // guarded by mu
    uint64_t sync_done = 0;       // guarded by mu
    bool ended = false;           // guarded by mu: the event thread has returned

    std::thread thread;

    // The thread is joined before anything is released, so the display has one user again. When
    // create fails part way there is no thread, and each resource is checked because later ones
    // may not exist yet.
    ~Impl() {
        if (thread.joinable()) {
            {
                std::lock_guard l(mu);
                stop = true;
            }
            wake();
            thread.join();
        }
        if (d) {
            // On a lost connection there is no server to send the requests to.
            if (!lost.load()) {
                if (gc)
                    XFreeGC(d, gc);
                // A window destroyed with its parent has an id the server no longer knows, and
                // destroying it again would raise an X error.
                if (win && !destroyed.load())
                    XDestroyWindow(d, win);
                if (cmap)
                    XFreeColormap(d, cmap);
            }
            close_display(d, lost.load());
        }
        if (wake_r >= 0)
            close(wake_r);
        if (wake_w >= 0)
            close(wake_w);
    }

    // Takes the place of Xlib's default handler, which ends the process. As this one returns, Xlib
    // calls return too after a loss, and the callers have to look at the flag.
    static void on_io_error_exit(Display*, void* self) {
        static_cast<Impl*>(self)->lost.store(true);
    }

    // The result is ignored because the write end does not block: if the pipe is full, the bytes
    // already in it will wake the thread.
    void wake() {
        char b = 1;
        [[maybe_unused]] ssize_t n = write(wake_w, &b, 1);
    }

    // The change runs under the mutex before queue returns, which is why callers may capture their
    // arguments by reference.
    void queue(const std::function<void(Pending&)>& change) {
        {
            std::lock_guard l(mu);
            change(pending);
        }
        wake();
    }

    // [event thread] ------------------------------------------------------------------

    void check_compositor() { compositing = XGetSelectionOwner(d, cm_selection) != None; }

    // With a compositor, alpha does the blending and no shape is needed. Without one, the clear
    // pixels have to be cut out of the window through its bounding shape.
    void update_shape() {
        if (!has_shape)
            return;
        if (compositing) {
            if (shape) {
                // Combining with None removes the shape, so the whole window rectangle shows
                // again. Resetting the optional keeps this from being sent on each repaint.
                XShapeCombineMask(d, win, ShapeBounding, 0, 0, None, ShapeSet);
                shape.reset();
            }
            return;
        }
        // Setting a shape makes the server recompute the clip and expose the window again:
        // a repaint that keeps the opaque area keeps the shape.
        auto rects = opaque_bands(pixels, pixels_w, pixels_h, options.shape_alpha_threshold);
        if (shape && same_rects(*shape, rects))
            return;
        XShapeCombineRectangles(d, win, ShapeBounding, 0, 0, rects.data(), int(rects.size()),
                                ShapeSet, YXBanded);
        shape = std::move(rects);
    }

    void put_pixels(int x, int y, int w, int h) {
        // The area is cut to the buffer: with pixels 100 wide, x 90 and w 20 leave w 10. Before
        // the first paint the buffer is 0 by 0, so an Expose draws nothing.
        x = std::max(x, 0);
        y = std::max(y, 0);
        w = std::min(w, pixels_w - x);
        h = std::min(h, pixels_h - y);
        if (w <= 0 || h <= 0)
            return;
        // The image lives on the stack and only borrows the pixel buffer. It must not go to
        // XDestroyImage, which would free both.
        XImage img{};
        img.width = pixels_w;
        img.height = pixels_h;
        img.format = ZPixmap;
        img.data = reinterpret_cast<char*>(pixels.data());
        // Blue, green, red, alpha in memory is 0xAARRGGBB read least significant byte first.
        img.byte_order = LSBFirst;
        img.bitmap_unit = 32;
        img.bitmap_bit_order = LSBFirst;
        img.bitmap_pad = 32;
        img.depth = 32;
        img.bytes_per_line = pixels_w * 4;
        img.bits_per_pixel = 32;
        img.red_mask = red_mask;
        img.green_mask = green_mask;
        img.blue_mask = blue_mask;
        // Checks the layout set above and fills in the image's functions, which XPutImage relies
        // on.
        if (!XInitImage(&img))
            return;
        // Source and target positions are equal because the buffer's origin is the window's
        // origin.
        XPutImage(d, win, gc, &img, x, y, x, y, unsigned(w), unsigned(h));
    }

    // A point of the root in the coordinates of the window's parent. A parent that is
    // gone no longer holds the window: the root's coordinates stand.
    IPoint local(IPoint p) {
        if (parent == 0)
            return p;
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(d, root, parent, p.x, p.y, &x, &y, &child))
            return p;
        return {x, y};
    }

    // The order of the steps matters: a new parent is taken first so that a rectangle in the same
    // batch is converted for it, and pixels come after the rectangle so that their size wins.
    void apply(Pending& p) {
        if (destroyed.load())
            return;
        if (p.parent && Window(*p.parent) != parent) {
            parent = Window(*p.parent);
            // Reparenting keeps the place on the screen: a window at root (500, 300) put in a
            // parent whose origin is at (400, 200) goes to (100, 100).
            const IPoint at = local({rect.x, rect.y});
            XReparentWindow(d, win, parent != 0 ? parent : root, at.x, at.y);
        }
        if (p.rect) {
            rect = *p.rect;
            const IPoint at = local({rect.x, rect.y});
            XMoveResizeWindow(d, win, at.x, at.y, unsigned(rect.w), unsigned(rect.h));
        }
        if (p.pixels) {
            pixels = std::move(*p.pixels);
            pixels_w = p.pixels_w;
            pixels_h = p.pixels_h;
            // The window follows the size of what was painted, so the buffer covers it exactly.
            // Its position stays as it was.
            if (rect.w != pixels_w || rect.h != pixels_h) {
                rect.w = pixels_w;
                rect.h = pixels_h;
                XResizeWindow(d, win, unsigned(rect.w), unsigned(rect.h));
            }
            // Without XFixes nothing reports a compositor coming or going: look each time.
            if (xfixes_event_base < 0)
                check_compositor();
            // The shape is set before the pixels are sent, because drawing outside the bounding
            // shape is clipped away.
            update_shape();
            put_pixels(0, 0, pixels_w, pixels_h);
        }
        if (p.visible) {
            // Remembered so that the MapNotify case can tell a wanted mapping from one the parent
            // caused.
            want_visible = *p.visible;
            if (*p.visible)
                XMapRaised(d, win);
            else
                XUnmapWindow(d, win);
        }
        if (p.raise)
            XRaiseWindow(d, win);
        if (p.owner) {
            // An owner of 0 removes the hint.
            if (*p.owner != 0)
                XSetTransientForHint(d, win, Window(*p.owner));
            else
                XDeleteProperty(d, win, XA_WM_TRANSIENT_FOR);
        }
    }

    // Runs the callback on the event thread with the mutex free, so it may call methods that queue
    // work. It must not wait in sync, which this same thread has to answer, nor destroy the
    // window, which would join the thread from within itself.
    void report(const OverlayEvent& e) {
        if (options.on_event)
            options.on_event(e);
    }

    void handle(XEvent& ev) {
        // The number of an XFixes event is known only at run time, so it cannot be a case of the
        // switch.
        if (xfixes_event_base >= 0 && ev.type == xfixes_event_base + XFixesSelectionNotify) {
            bool was = compositing;
            check_compositor();
            // The last pixels are kept, so when a compositor leaves the shape can be rebuilt
            // without a new paint from the owner.
            if (compositing != was)
                update_shape();
            return;
        }
        switch (ev.type) {
            case MapNotify:
                // A parent that maps all its children maps a hidden one too.
                if (ev.xmap.window == win && !want_visible)
                    XUnmapWindow(d, win);
                break;
            case DestroyNotify:
                if (ev.xdestroywindow.window == win)
                    destroyed.store(true);
                break;
            case Expose:
                put_pixels(ev.xexpose.x, ev.xexpose.y, ev.xexpose.width, ev.xexpose.height);
                break;
            case EnterNotify:
                // The flag makes enter and leave alternate, so the owner gets no second enter
                // without a leave in between.
                if (!hovered) {
                    hovered = true;
                    report({OverlayEventKind::pointer_enter,
                            MouseButton::primary,
                            {ev.xcrossing.x, ev.xcrossing.y}});
                }
                break;
            case LeaveNotify:
                if (hovered) {
                    hovered = false;
                    report({OverlayEventKind::pointer_leave,
                            MouseButton::primary,
                            {ev.xcrossing.x, ev.xcrossing.y}});
                }
                break;
            case ButtonRelease: {
                // Wheel steps come as buttons 4 to 7; a press held while the pointer left
                // the window still ends here through the implicit grab: both are not clicks.
                const auto& b = ev.xbutton;
                if (b.button > Button3)
                    break;
                // In a window 100 wide, x 99 is still inside and x 100 is not.
                if (b.x < 0 || b.y < 0 || b.x >= rect.w || b.y >= rect.h)
                    break;
                report({OverlayEventKind::button_release, button_of(b.button), {b.x, b.y}});
                break;
            }
            default:
                break;
        }
    }

    // Each pass takes the queued work, applies it, answers sync, handles events and only then
    // sleeps. Public methods fill pending before they write to the pipe, and the pipe is emptied
    // before pending is read again, so work queued during a pass is seen on the next one.
    void run() {
        for (;;) {
            Pending p;
            uint64_t sync_wanted = 0;
            {
                std::lock_guard l(mu);
                if (stop)
                    break;
                // Swapping leaves an empty Pending behind and keeps the lock short. Reading the
                // ticket under the same lock ties it to this batch, so a sync covers everything
                // queued before it.
                std::swap(p, pending);
                sync_wanted = sync_requested;
            }
            apply(p);
            if (sync_wanted > synced) {
                // Returns once the server has processed the requests apply made, which is what a
                // sync ticket stands for.
                XSync(d, False);
                if (lost.load())
                    break;
                synced = sync_wanted;
                {
                    std::lock_guard l(mu);
                    sync_done = synced;
                }
                synced_cv.notify_all();
            }
            // XPending flushes the requests made above and reads what has arrived.
            while (!lost.load() && XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                handle(ev);
            }
            if (lost.load())
                break;
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_r, POLLIN, 0}};
            // The Xlib queue must be empty by now, as poll sees only the socket and would sleep on
            // events already read.
            int n = poll(fds, 2, -1);
            if (n < 0 && errno != EINTR)
                break;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                lost.store(true);
            if (fds[1].revents & POLLIN) {
                char buf[64];
                // Reads until the pipe is empty, so many wakes cost one pass; the read end does
                // not block, which ends the loop.
                while (read(wake_r, buf, sizeof buf) > 0) {
                }
            }
        }
        {
            // Set on every way out of the loop, so that callers waiting in sync are released and
            // later ones fail at once.
            std::lock_guard l(mu);
            ended = true;
        }
        synced_cv.notify_all();
    }
};

OverlayWindow::OverlayWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

OverlayWindow::~OverlayWindow() = default;

doz::Result<std::unique_ptr<OverlayWindow>> OverlayWindow::create(OverlayOptions options) {
    init_xlib_once();
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    IRect r = impl->options.rect;
    // X refuses windows with a width or height of 0; place applies the same minimum.
    r.w = std::max(r.w, 1);
    r.h = std::max(r.h, 1);
    impl->rect = r;

    Display* d = open_display(nullptr);
    if (!d)
        return doz::fail(doz::ErrorKind::not_found, "cannot open the display");
    impl->d = d;
    // The handler keeps a bare pointer to the Impl, whose address stays the same when the
    // unique_ptr is moved.
    XSetIOErrorExitHandler(d, &Impl::on_io_error_exit, impl.get());
    int screen = DefaultScreen(d);
    Window root = RootWindow(d, screen);
    impl->root = root;

    XVisualInfo vi{};
    if (!XMatchVisualInfo(d, screen, 32, TrueColor, &vi))
        return doz::fail(doz::ErrorKind::not_found, "the display has no 32-bit TrueColor visual");
    impl->red_mask = vi.red_mask;
    impl->green_mask = vi.green_mask;
    impl->blue_mask = vi.blue_mask;
    // put_pixels sends the buffer as blue, green, red, alpha without converting it, so a visual
    // with other masks is refused here.
    if (vi.red_mask != 0xff0000 || vi.green_mask != 0xff00 || vi.blue_mask != 0xff) {
        return doz::fail(doz::ErrorKind::not_found,
                         "the display's 32-bit visual is not in the order red, green, blue");
    }
    // A window whose visual differs from its parent's needs a colormap of that visual, and a
    // border pixel of its own, or its creation fails with BadMatch.
    impl->cmap = XCreateColormap(d, root, vi.visual, AllocNone);

    XSetWindowAttributes a{};
    a.colormap = impl->cmap;
    a.border_pixel = 0;
    // Zero includes the alpha bits, so under a compositor the areas not yet painted are clear, not
    // black.
    a.background_pixel = 0;
    // Keeps the window manager from placing or decorating the window.
    a.override_redirect = True;
    a.event_mask = ExposureMask | EnterWindowMask | LeaveWindowMask | ButtonPressMask |
                   ButtonReleaseMask | StructureNotifyMask;
    impl->win = XCreateWindow(
        d, root, r.x, r.y, unsigned(r.w), unsigned(r.h), 0, 32, InputOutput, vi.visual,
        CWColormap | CWBorderPixel | CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
    if (!impl->win)
        return doz::fail(doz::ErrorKind::other, "cannot create the overlay window");
    impl->gc = XCreateGC(d, impl->win, 0, nullptr);

    const std::string& title = impl->options.title;
    XStoreName(d, impl->win, title.c_str());
    XChangeProperty(d, impl->win, XInternAtom(d, "_NET_WM_NAME", False),
                    XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    if (!impl->options.wm_instance.empty() || !impl->options.wm_class.empty()) {
        // The hint's fields are not const, but XSetClassHint only reads them.
        XClassHint hint;
        hint.res_name = const_cast<char*>(impl->options.wm_instance.c_str());
        hint.res_class = const_cast<char*>(impl->options.wm_class.c_str());
        XSetClassHint(d, impl->win, &hint);
    }
    if (impl->options.hand_cursor)
        XDefineCursor(d, impl->win, XCreateFontCursor(d, XC_hand2));
    // Xlib takes properties of format 32 as an array of long, even where long has 64 bits, so the
    // pid must be a long.
    long pid = long(getpid());
    XChangeProperty(d, impl->win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);

    int event_base = 0, error_base = 0;
    impl->has_shape = XShapeQueryExtension(d, &event_base, &error_base);
    // A compositor owns a selection named after its screen, _NET_WM_CM_S0 for screen 0.
    std::string sel = "_NET_WM_CM_S" + std::to_string(screen);
    impl->cm_selection = XInternAtom(d, sel.c_str(), False);
    if (XFixesQueryExtension(d, &event_base, &error_base)) {
        impl->xfixes_event_base = event_base;
        // The three masks cover a new owner, the owner's window being destroyed and its connection
        // closing, so a compositor that crashes is noticed too.
        XFixesSelectSelectionInput(d, root, impl->cm_selection,
                                   XFixesSetSelectionOwnerNotifyMask |
                                       XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    }
    impl->check_compositor();
    // Nothing is painted yet: without a compositor the window starts with an empty shape.
    impl->update_shape();
    XSync(d, False);

    int fds[2];
    // Both ends are non-blocking: the event thread reads until the pipe is empty, and a caller
    // never stalls on a full one.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return doz::fail_os("pipe");
    impl->wake_r = fds[0];
    impl->wake_w = fds[1];
    Impl* raw = impl.get();
    // Started last, when all the fields it uses are set. From here on this thread must leave the
    // display alone.
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<OverlayWindow>(new OverlayWindow(std::move(impl)));
}

void OverlayWindow::place(IRect rect) {
    rect.w = std::max(rect.w, 1);
    rect.h = std::max(rect.h, 1);
    impl_->queue([&](Pending& p) { p.rect = rect; });
}

void OverlayWindow::show() {
    // Only the last wish counts: a hide followed by a show before the thread wakes becomes a
    // single map, which also raises the window.
    impl_->queue([](Pending& p) { p.visible = true; });
}

void OverlayWindow::hide() {
    impl_->queue([](Pending& p) { p.visible = false; });
}

void OverlayWindow::raise() {
    impl_->queue([](Pending& p) { p.raise = true; });
}

void OverlayWindow::set_owner(uint64_t owner_id) {
    impl_->queue([&](Pending& p) { p.owner = owner_id; });
}

void OverlayWindow::embed(uint64_t parent_id) {
    impl_->queue([&](Pending& p) { p.parent = parent_id; });
}

void OverlayWindow::paint(std::span<const uint8_t> bgra, int width, int height) {
    // The size has to match exactly: 10 by 5 pixels take 200 bytes. Any other input is ignored and
    // the last picture stays.
    if (width <= 0 || height <= 0 || bgra.size() != size_t(width) * size_t(height) * 4)
        return;
    // Copied before the mutex is taken, so the event thread is not held up; the caller may reuse
    // its buffer as soon as paint returns.
    std::vector<uint8_t> copy(bgra.begin(), bgra.end());
    impl_->queue([&](Pending& p) {
        p.pixels = std::move(copy);
        p.pixels_w = width;
        p.pixels_h = height;
    });
}

// Waits until the server has processed the work queued before this call. One round trip may serve
// several callers: with tickets 3 and 4 waiting, a sync_done of 4 releases both.
doz::Status OverlayWindow::sync(int timeout_ms) {
    std::unique_lock l(impl_->mu);
    if (impl_->ended)
        return doz::fail(doz::ErrorKind::other, "the overlay window's connection is lost");
    uint64_t ticket = ++impl_->sync_requested;
    // Waking while the mutex is held does no harm: the thread gets the mutex once wait_for
    // releases it.
    impl_->wake();
    bool done = impl_->synced_cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] {
        return impl_->sync_done >= ticket || impl_->ended;
    });
    if (!done)
        return doz::fail(doz::ErrorKind::timed_out, "the overlay window did not answer");
    // The wait also ends when the thread does, so the ticket tells an answer from a lost
    // connection.
    if (impl_->sync_done < ticket)
        return doz::fail(doz::ErrorKind::other, "the overlay window's connection is lost");
    return {};
}

uint64_t OverlayWindow::native_id() const {
    // Set in create before the thread starts and not changed later, so it is read without a lock.
    return impl_->win;
}

bool OverlayWindow::gone() const {
    return impl_->destroyed.load();
}

}  // namespace dgui
