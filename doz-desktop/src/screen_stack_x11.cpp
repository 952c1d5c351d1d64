// The screen's stacking on a plain XCB connection of its own. Structure events of the
// root's children (and of one watched window) are the wake-ups; a pipe ends a wait from
// other threads. A point query costs two or three round trips: the children with their
// attributes and geometry in one batch, then the client inside the hit frame.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "ddesk/screen_stack.hpp"
#include "doz/os/clock.hpp"

namespace dgui {
namespace {

// XCB hands out replies as malloc'd blocks, so they go back through free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Waits for the reply to `cookie` and folds failures into null: an X error is freed here, and a
// lost connection gives no reply either. Callers therefore ask connection_ok() before reading null
// as a vanished window.
template <class T, class Cookie, class Fn>
Reply<T> take(xcb_connection_t* c, Cookie cookie, Fn fn) {
    xcb_generic_error_t* err = nullptr;
    Reply<T> r(fn(c, cookie, &err));
    if (err) {
        std::free(err);
        r.reset();
    }
    return r;
}

// The request methods and wait_for_change() share the connection and the object's state without a
// lock. wake() touches just the write end of the pipe, which is what lets another thread call it
// during a wait.
class X11ScreenStack final : public ScreenStack {
  public:
    static doz::Result<std::unique_ptr<ScreenStack>> open(const std::string& name) {
        int screen_no = 0;
        // An empty name becomes null, which makes XCB read DISPLAY. Even a failed xcb_connect
        // returns an object, and that one needs disconnecting too.
        xcb_connection_t* c = xcb_connect(name.empty() ? nullptr : name.c_str(), &screen_no);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return doz::fail(doz::ErrorKind::other,
                             "cannot open display " + (name.empty() ? "$DISPLAY" : name));
        }
        int fds[2];
        // Both ends are non-blocking: the emptying loop in wait_for_change() ends when read finds
        // nothing, and wake() can't stall on a full pipe.
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            xcb_disconnect(c);
            return doz::fail_os("pipe");
        }
        // From here the object owns the connection and both descriptors, so an early return below
        // releases them through the destructor.
        std::unique_ptr<X11ScreenStack> self(new X11ScreenStack(c, fds[0], fds[1]));
        auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screen_no && it.rem > 0; ++i)
            xcb_screen_next(&it);
        self->root_ = it.data->root;
        self->size_ = {it.data->width_in_pixels, it.data->height_in_pixels};
        self->wm_state_ = self->atom("WM_STATE");
        self->wm_pid_ = self->atom("_NET_WM_PID");
        // Selected on the root, this reports changes to its direct children. A client reparented
        // into a frame isn't one of them; watch() covers that case.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, self->root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
        DOZ_TRYV(self->connection_ok());
        return std::unique_ptr<ScreenStack>(std::move(self));
    }

    ~X11ScreenStack() override {
        xcb_disconnect(c_);
        close(wake_r_);
        close(wake_w_);
    }

    IPoint screen_size() const override { return size_; }

    // An empty result means that no visible window covers the point or the tree couldn't be read;
    // an error means the connection is lost.
    doz::Result<std::optional<StackHit>> topmost_at(IPoint p) override {
        auto tree =
            take<xcb_query_tree_reply_t>(c_, xcb_query_tree(c_, root_), xcb_query_tree_reply);
        DOZ_TRYV(connection_ok());
        if (!tree)
            return std::optional<StackHit>();
        // The children come bottom to top, so the hit loop starts from the end. The array lies
        // inside `tree`, which must outlive its use.
        const xcb_window_t* kids = xcb_query_tree_children(tree.get());
        const int n = xcb_query_tree_children_length(tree.get());
        std::vector<xcb_get_window_attributes_cookie_t> attrs(n);
        std::vector<xcb_get_geometry_cookie_t> geoms(n);
        // All requests go out before the first of these replies is awaited: 40 children make 80
        // requests but about one round trip instead of 80.
        for (int i = 0; i < n; ++i) {
            attrs[i] = xcb_get_window_attributes(c_, kids[i]);
            geoms[i] = xcb_get_geometry(c_, kids[i]);
        }
        xcb_window_t hit = XCB_NONE;
        // Collect every answer, top to bottom, so none is left behind in the connection.
        for (int i = n - 1; i >= 0; --i) {
            auto a = take<xcb_get_window_attributes_reply_t>(c_, attrs[i],
                                                             xcb_get_window_attributes_reply);
            auto g = take<xcb_get_geometry_reply_t>(c_, geoms[i], xcb_get_geometry_reply);
            // A null reply here is typically a child destroyed since the tree was read; it is
            // passed over.
            if (hit != XCB_NONE || !a || !g)
                continue;
            if (a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
                continue;
            // Geometry puts x and y at the border's outer corner but leaves the border out of
            // width and height. With x 100, width 200 and border 2, the window covers 100 to 303.
            const int bw = 2 * g->border_width;
            if (p.x >= g->x && p.x < g->x + g->width + bw && p.y >= g->y &&
                p.y < g->y + g->height + bw)
                hit = kids[i];
        }
        DOZ_TRYV(connection_ok());
        if (hit == XCB_NONE)
            return std::optional<StackHit>();
        StackHit out;
        out.id = hit;
        // Under a reparenting window manager the hit is a frame, so the client is sought up to
        // three levels below it. With none found, the hit window stands for itself.
        out.client = find_client(hit, 3).value_or(hit);
        auto pid = take<xcb_get_property_reply_t>(
            c_, xcb_get_property(c_, 0, xcb_window_t(out.client), wm_pid_, XCB_ATOM_CARDINAL, 0, 1),
            xcb_get_property_reply);
        // A missing property comes back with format 0, which leaves out.pid at its default.
        if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4)
            out.pid = *static_cast<const uint32_t*>(xcb_get_property_value(pid.get()));
        DOZ_TRYV(connection_ok());
        return std::optional<StackHit>(out);
    }

    // Geometry's own x and y are relative to the parent, so the window's origin is translated to
    // the root instead: a borderless client at 4,24 in a borderless frame at 50,60 comes out at
    // 54,84. The size excludes the window's border.
    doz::Result<IRect> rect(WindowId id) override {
        const xcb_window_t w = xcb_window_t(id);
        auto gc = xcb_get_geometry(c_, w);
        auto tc = xcb_translate_coordinates(c_, w, root_, 0, 0);
        auto g = take<xcb_get_geometry_reply_t>(c_, gc, xcb_get_geometry_reply);
        auto t = take<xcb_translate_coordinates_reply_t>(c_, tc, xcb_translate_coordinates_reply);
        DOZ_TRYV(connection_ok());
        if (!g || !t)
            return gone(id);
        return IRect{t->dst_x, t->dst_y, g->width, g->height};
    }

    doz::Result<bool> viewable(WindowId id) override {
        auto a = take<xcb_get_window_attributes_reply_t>(
            c_, xcb_get_window_attributes(c_, xcb_window_t(id)), xcb_get_window_attributes_reply);
        DOZ_TRYV(connection_ok());
        if (!a)
            return gone(id);
        // Viewable also requires mapped ancestors, so a mapped client inside an unmapped frame
        // gives false.
        return a->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // The request is unchecked: success means the connection is up, not that the window still
    // existed. An error for a vanished window turns up later in drain_events(), which discards it.
    // move() and set_transient_for() work the same way.
    doz::Status raise(WindowId id) override {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c_, xcb_window_t(id), XCB_CONFIG_WINDOW_STACK_MODE, &above);
        return flush();
    }

    doz::Status move(WindowId id, IPoint top_left) override {
        // Negative positions survive the cast: -10 becomes 0xFFFFFFF6, whose low 16 bits the
        // server reads as -10.
        const uint32_t xy[2] = {uint32_t(top_left.x), uint32_t(top_left.y)};
        xcb_configure_window(c_, xcb_window_t(id), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, xy);
        return flush();
    }

    doz::Status set_transient_for(WindowId id, WindowId owner) override {
        if (owner == 0) {
            xcb_delete_property(c_, xcb_window_t(id), XCB_ATOM_WM_TRANSIENT_FOR);
        } else {
            const uint32_t v = uint32_t(owner);
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, xcb_window_t(id),
                                XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &v);
        }
        return flush();
    }

    doz::Status watch(WindowId id) override {
        if (watched_ != XCB_NONE && watched_ != xcb_window_t(id)) {
            // An empty mask ends this connection's events from the old window; other clients'
            // selections are separate.
            const uint32_t none = 0;
            xcb_change_window_attributes(c_, watched_, XCB_CW_EVENT_MASK, &none);
        }
        // Cleared before the new request, so a failure below leaves nothing recorded as watched.
        watched_ = XCB_NONE;
        if (id == 0)
            return flush();
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // Checked, at the cost of a round trip, so that a vanished window is reported now instead
        // of never waking the waiter.
        auto cookie =
            xcb_change_window_attributes_checked(c_, xcb_window_t(id), XCB_CW_EVENT_MASK, &mask);
        if (xcb_generic_error_t* err = xcb_request_check(c_, cookie)) {
            std::free(err);
            DOZ_TRYV(connection_ok());
            return gone(id);
        }
        watched_ = xcb_window_t(id);
        return connection_ok();
    }

    doz::Result<bool> wait_for_change(int timeout_ms) override {
        // XCB may have queued events while other calls read their replies. poll() can't see those
        // on the socket, so the queue is emptied before sleeping.
        if (drain_events())
            return true;
        // A negative timeout waits without limit; zero just looks at what has already arrived.
        const int64_t deadline = timeout_ms < 0 ? -1 : doz::os::monotonic_millis() + timeout_ms;
        for (;;) {
            DOZ_TRYV(connection_ok());
            int left = -1;
            if (deadline >= 0) {
                // Recomputed on each pass, so irrelevant events don't stretch the wait: with a
                // timeout of 500, a wake-up after 200 ms leaves 300.
                const int64_t rest = deadline - doz::os::monotonic_millis();
                if (rest <= 0)
                    return false;
                left = int(rest);
            }
            pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_r_, POLLIN, 0}};
            const int got = poll(fds, 2, left);
            if (got < 0 && errno != EINTR)
                return doz::fail_os("poll");
            // A timeout or an interrupting signal goes back to the top, where the deadline
            // decides.
            if (got <= 0)
                continue;
            if (fds[1].revents) {
                char buf[64];
                // Empties the pipe, so several wakes before this point end one wait, not several.
                // The caller gets true, just as for a real change.
                while (read(wake_r_, buf, sizeof buf) > 0) {
                }
                return true;
            }
            if (drain_events())
                return true;
        }
    }

    void wake() override {
        const char b = 1;
        // A failed write on a full pipe can be ignored: the bytes already there will end the wait.
        [[maybe_unused]] ssize_t n = write(wake_w_, &b, 1);
    }

  private:
    X11ScreenStack(xcb_connection_t* c, int r, int w) : c_(c), wake_r_(r), wake_w_(w) {}

    static std::unexpected<doz::Error> gone(WindowId id) {
        return doz::fail(doz::ErrorKind::not_found, "window " + std::to_string(id) + " is gone");
    }

    doz::Status connection_ok() const {
        if (xcb_connection_has_error(c_))
            return doz::fail(doz::ErrorKind::other, "display connection lost");
        return {};
    }

    doz::Status flush() {
        // XCB buffers requests; without this, one that expects no reply could sit unsent.
        xcb_flush(c_);
        return connection_ok();
    }

    xcb_atom_t atom(const char* name) {
        auto r = take<xcb_intern_atom_reply_t>(
            c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), xcb_intern_atom_reply);
        return r ? r->atom : XCB_NONE;
    }

    // Takes every queued event; true when one of them is a change (errors of requests
    // for vanished windows arrive here too and are not).
    bool drain_events() {
        bool changed = false;
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            // The top bit marks events sent by another client; masking it treats them like the
            // server's own. Errors have type 0 and fall to the default.
            switch (e->response_type & 0x7F) {
                case XCB_CONFIGURE_NOTIFY:
                    if (configure_changed(*reinterpret_cast<xcb_configure_notify_event_t*>(e)))
                        changed = true;
                    break;
                case XCB_DESTROY_NOTIFY:
                    // The server can reuse ids, so a stale entry could hide the first report of a
                    // new window.
                    placed_.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window);
                    changed = true;
                    break;
                case XCB_MAP_NOTIFY:
                case XCB_UNMAP_NOTIFY:
                case XCB_REPARENT_NOTIFY:
                case XCB_CIRCULATE_NOTIFY:
                case XCB_GRAVITY_NOTIFY:
                    changed = true;
                    break;
                default:
                    break;
            }
            std::free(e);
        }
        return changed;
    }

    // A configure request that changes nothing still tells every listener: only a new
    // place, size or sibling below counts.
    bool configure_changed(const xcb_configure_notify_event_t& e) {
        const Placed now{e.x, e.y, e.width, e.height, e.above_sibling};
        // A watched window that is also a root child is reported twice; the second, equal report
        // finds the stored value and doesn't count.
        auto [it, added] = placed_.try_emplace(e.window, now);
        if (added)
            return true;
        if (it->second == now)
            return false;
        it->second = now;
        return true;
    }

    // The window carrying WM_STATE at or below `w`, looked for breadth-first.
    std::optional<xcb_window_t> find_client(xcb_window_t w, int depth) {
        // Asks for zero bytes of the property, since its type alone tells whether it exists.
        auto st = take<xcb_get_property_reply_t>(
            c_, xcb_get_property(c_, 0, w, wm_state_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
            xcb_get_property_reply);
        if (st && st->type != XCB_NONE)
            return w;
        if (depth == 0)
            return std::nullopt;
        auto tree = take<xcb_query_tree_reply_t>(c_, xcb_query_tree(c_, w), xcb_query_tree_reply);
        if (!tree)
            return std::nullopt;
        const xcb_window_t* kids = xcb_query_tree_children(tree.get());
        const int n = xcb_query_tree_children_length(tree.get());
        // Topmost child first; each child's subtree is searched down to the depth limit before the
        // next sibling is tried.
        for (int i = n - 1; i >= 0; --i) {
            if (auto found = find_client(kids[i], depth - 1))
                return found;
        }
        return std::nullopt;
    }

    xcb_connection_t* c_;
    int wake_r_;
    int wake_w_;
    xcb_window_t root_ = XCB_NONE;
    IPoint size_;
    xcb_atom_t wm_state_ = XCB_NONE;
    xcb_atom_t wm_pid_ = XCB_NONE;
    xcb_window_t watched_ = XCB_NONE;
    struct Placed {
        int16_t x, y;
        uint16_t w, h;
        // The sibling directly beneath this window, XCB_NONE at the bottom. A pure restack shows
        // up here alone.
        xcb_window_t above;
        friend bool operator==(const Placed&, const Placed&) = default;
    };
    // The last configuration seen of each window that reported one; a destroyed window
    // is forgotten.
    std::unordered_map<xcb_window_t, Placed> placed_;
};

}  // namespace

doz::Result<std::unique_ptr<ScreenStack>> ScreenStack::create(const std::string& display) {
    return X11ScreenStack::open(display);
}

}  // namespace dgui
