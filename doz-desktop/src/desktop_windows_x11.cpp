// Desktop windows through EWMH and ICCCM on a display connection of its own. Reads go
// through XCB on that Xlib connection so that one pass sends every request at once and
// then collects the answers: a pass costs two round trips however many windows there are
// (three when struts are asked and a dock is among them, or titles and a window has no
// UTF-8 one). The display writes every answer on its own, so its cost grows with the
// answers: a read asks only for the facts its caller names.
// Errors of requests without an answer reach the shared Xlib error policy.
//
// Index of sections:
//   [SECTION] Atoms
//   [SECTION] Replies
//   [SECTION] The backend

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#undef Status  // Xlib macro; clashes with doz::Status

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "ddesk/desktop_windows.hpp"
#include "ddesk/xconn_loss.hpp"
#include "ddesk/xlib_init.hpp"

namespace dgui {
namespace {

// [SECTION] Atoms

enum AtomId {
    kClientListStacking,
    kActiveWindow,
    kSupported,
    kRestackWindow,
    kNetWmName,
    kUtf8String,
    kCompoundText,
    kNetWmPid,
    kWmState,
    kFrameExtents,
    kNetWmState,
    kStateAbove,
    kStateBelow,
    kStateSkipTaskbar,
    kStateSkipPager,
    kStateFullscreen,
    kStateMaxVert,
    kStateMaxHorz,
    kStateHidden,
    kStateDemandsAttention,
    kStateSticky,
    kWindowType,
    kTypeDesktop,
    kTypeDock,
    kTypeNormal,
    kStrutPartial,
    kStrut,
    kMotifHints,
    kAtomCount,
};

constexpr const char* kAtomNames[kAtomCount] = {
    "_NET_CLIENT_LIST_STACKING",
    "_NET_ACTIVE_WINDOW",
    "_NET_SUPPORTED",
    "_NET_RESTACK_WINDOW",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "COMPOUND_TEXT",
    "_NET_WM_PID",
    "WM_STATE",
    "_NET_FRAME_EXTENTS",
    "_NET_WM_STATE",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_BELOW",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_SKIP_PAGER",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_DEMANDS_ATTENTION",
    "_NET_WM_STATE_STICKY",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_STRUT_PARTIAL",
    "_NET_WM_STRUT",
    "_MOTIF_WM_HINTS",
};

// The state atoms in WmState bit order.
constexpr AtomId kStateAtoms[] = {
    kStateAbove,   kStateBelow,   kStateSkipTaskbar, kStateSkipPager,        kStateFullscreen,
    kStateMaxVert, kStateMaxHorz, kStateHidden,      kStateDemandsAttention, kStateSticky,
};

// [SECTION] Replies

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;
using PropReply = Reply<xcb_get_property_reply_t>;

// An answer, or why there is none: the window is gone, or the connection is.
template <class T>
struct Answer {
    Reply<T> reply;
    bool vanished = false;
};

template <class T, class Cookie, class Fn>
Answer<T> collect(xcb_connection_t* c, Cookie cookie, Fn fn) {
    xcb_generic_error_t* err = nullptr;
    Answer<T> a;
    a.reply.reset(fn(c, cookie, &err));
    if (err) {
        // BadWindow, BadDrawable (geometry) and BadMatch all mean the window went away
        // or was never a window; either way it has no facts to give.
        a.vanished = true;
        std::free(err);
    }
    return a;
}

PropReply take_property(xcb_connection_t* c, xcb_get_property_cookie_t cookie, bool& vanished) {
    auto a = collect<xcb_get_property_reply_t>(c, cookie, xcb_get_property_reply);
    if (a.vanished)
        vanished = true;
    return std::move(a.reply);
}

// The values of a format-32 property (empty when absent or of another format).
std::vector<uint32_t> longs(const PropReply& r) {
    if (!r || r->format != 32)
        return {};
    auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.get()) / 4);
}

std::string_view bytes(const PropReply& r) {
    if (!r || r->format != 8)
        return {};
    return {static_cast<const char*>(xcb_get_property_value(r.get())),
            size_t(xcb_get_property_value_length(r.get()))};
}

void append_latin1(std::string& out, std::string_view s) {
    for (unsigned char ch : s) {
        if (ch < 0x80) {
            out.push_back(char(ch));
        } else {
            out.push_back(char(0xC0 | (ch >> 6)));
            out.push_back(char(0x80 | (ch & 0x3F)));
        }
    }
}

// [SECTION] The backend

// What the point walk asks: no names, states or types.
constexpr WindowFacts kPointFacts{WindowFact::place, WindowFact::pid};

enum Prop {
    kPropFrameExtents,
    kPropPid,
    kPropWmClass,
    kPropNetWmName,
    kPropWmState,
    kPropTransientFor,
    kPropNetWmState,
    kPropWindowType,
    kPropCount,
};

// The fact each property is asked for.
constexpr WindowFact kPropFact[kPropCount] = {
    WindowFact::place,        WindowFact::pid,           WindowFact::wm_class, WindowFact::title,
    WindowFact::client_state, WindowFact::transient_for, WindowFact::states,   WindowFact::type,
};

// Whether a read of `want` asks for `prop` in its first batch.
bool asks(WindowFacts want, Prop prop) {
    // A dock's struts are asked of docks only, which their type tells.
    return want.has(kPropFact[prop]) || (prop == kPropWindowType && want.has(WindowFact::struts));
}

// The requests of one window, sent and not yet answered; a request not asked has no cookie.
struct Pending {
    WindowId id = 0;
    bool place = false;  // attributes, geometry and origin asked
    xcb_get_window_attributes_cookie_t attributes{};
    xcb_get_geometry_cookie_t geometry{};
    xcb_translate_coordinates_cookie_t origin{};
    std::array<std::optional<xcb_get_property_cookie_t>, kPropCount> props{};
};

class X11DesktopWindows final : public DesktopWindows {
  public:
    static doz::Result<std::unique_ptr<DesktopWindows>> open(const std::string& name) {
        Display* d = open_display(name.c_str());
        if (!d) {
            return doz::fail(doz::ErrorKind::other,
                             "cannot open display " + (name.empty() ? "$DISPLAY" : name));
        }
        std::unique_ptr<X11DesktopWindows> self(new X11DesktopWindows(d));
        XSetIOErrorExitHandler(d, on_io_error_exit, self.get());
        xcb_connection_t* c = self->c_;
        const xcb_screen_t* screen =
            xcb_setup_roots_iterator(xcb_get_setup(c)).data;  // the default screen's
        self->root_ = screen->root;
        self->root_w_ = screen->width_in_pixels;
        self->root_h_ = screen->height_in_pixels;
        std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies;
        for (int i = 0; i < kAtomCount; ++i)
            cookies[i] = xcb_intern_atom(c, 0, uint16_t(std::strlen(kAtomNames[i])), kAtomNames[i]);
        for (int i = 0; i < kAtomCount; ++i) {
            auto a = collect<xcb_intern_atom_reply_t>(c, cookies[i], xcb_intern_atom_reply);
            if (!a.reply)
                return doz::fail(doz::ErrorKind::other, "cannot look up window atoms");
            self->atoms_[i] = a.reply->atom;
        }
        auto supported = self->root_property(kSupported, XCB_ATOM_ATOM, 1024);
        for (uint32_t a : longs(supported)) {
            if (a == self->atoms_[kRestackWindow])
                self->wm_restacks_ = true;
        }
        return std::unique_ptr<DesktopWindows>(std::move(self));
    }

    ~X11DesktopWindows() override {
        close_display(d_, lost_.load() || xcb_connection_has_error(c_));
    }

    doz::Result<std::vector<WindowId>> stacking() override {
        std::lock_guard lock(mu_);
        DOZ_TRYV(begin());
        return read_stacking();
    }

    doz::Result<WindowId> active() override {
        std::lock_guard lock(mu_);
        DOZ_TRYV(begin());
        auto r = root_property(kActiveWindow, XCB_ATOM_WINDOW, 1);
        DOZ_TRYV(connection_ok());
        auto v = longs(r);
        return v.empty() ? WindowId(0) : WindowId(v[0]);
    }

    doz::Result<std::optional<PointHit>> topmost_at(IPoint p) override {
        std::lock_guard lock(mu_);
        DOZ_TRYV(begin());
        auto all = DOZ_TRY(read_all(kPointFacts));
        return dgui::topmost_at(all, p);
    }

    doz::Status raise(WindowId id) override {
        std::lock_guard lock(mu_);
        DOZ_TRYV(begin());
        if (wm_restacks_) {
            // Source 2 (a pager): the window manager restacks without asking whether the
            // window may take the user's attention.
            send_root_message(id, kRestackWindow, {2, XCB_NONE, XCB_STACK_MODE_ABOVE});
        } else {
            const uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(c_, xcb_window_t(id), XCB_CONFIG_WINDOW_STACK_MODE, &above);
        }
        return flush();
    }

    doz::Status activate(WindowId id) override {
        std::lock_guard lock(mu_);
        DOZ_TRYV(begin());
        send_root_message(id, kActiveWindow, {2, XCB_CURRENT_TIME, XCB_NONE});
        return flush();
    }

    doz::Result<WmStates> states(WindowId id) override {
        std::lock_guard lock(mu_);
        DOZ_TRYV(begin());
        bool gone = false;
        auto r = take_property(c_, get_property(id, atoms_[kNetWmState], 64), gone);
        DOZ_TRYV(connection_ok());
        if (gone)
            return vanished(id);
        return to_states(longs(r));
    }

    doz::Status change_states(WindowId id, WmStates add, WmStates remove) override {
        std::lock_guard lock(mu_);
        DOZ_TRYV(begin());
        remove = remove - add;
        auto state_cookie = get_property(id, atoms_[kNetWmState], 64);
        auto wm_state_cookie = get_property(id, atoms_[kWmState], 2);
        bool gone = false;
        auto current = longs(take_property(c_, state_cookie, gone));
        auto wm_state = longs(take_property(c_, wm_state_cookie, gone));
        DOZ_TRYV(connection_ok());
        if (gone)
            return vanished(id);
        WmStates have = to_states(current);
        const bool managed = !wm_state.empty() && wm_state[0] != kWithdrawn;
        if (managed) {
            // The window manager owns the property of a window it manages: a write would
            // be overwritten, and would drop states it added (ABOVE for a floating one).
            send_state_changes(id, 1, add - have);
            send_state_changes(id, 0, remove & have);
        } else {
            std::vector<uint32_t> next;
            for (uint32_t a : current) {
                if (!(to_states({a}) & remove).bits())
                    next.push_back(a);
            }
            for (int bit = 0; bit < int(std::size(kStateAtoms)); ++bit) {
                if ((add - have).has(WmState(1 << bit)))
                    next.push_back(atoms_[kStateAtoms[bit]]);
            }
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, xcb_window_t(id), atoms_[kNetWmState],
                                XCB_ATOM_ATOM, 32, uint32_t(next.size()), next.data());
        }
        return flush();
    }

    doz::Result<std::optional<MotifHints>> motif_hints(WindowId id) override {
        std::lock_guard lock(mu_);
        DOZ_TRYV(begin());
        bool gone = false;
        auto r = take_property(c_, get_property(id, atoms_[kMotifHints], 5), gone);
        DOZ_TRYV(connection_ok());
        if (gone)
            return vanished(id);
        auto v = longs(r);
        if (v.size() < 3)
            return std::optional<MotifHints>();
        return std::optional<MotifHints>(MotifHints{v[0], v[1], v[2]});
    }

    doz::Status set_motif_hints(WindowId id, const MotifHints& h) override {
        std::lock_guard lock(mu_);
        DOZ_TRYV(begin());
        const uint32_t v[5] = {h.flags, h.functions, h.decorations, 0, 0};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, xcb_window_t(id), atoms_[kMotifHints],
                            atoms_[kMotifHints], 32, 5, v);
        return flush();
    }

  protected:
    doz::Result<WindowInfo> read_info(WindowId id, WindowFacts want) override {
        std::lock_guard lock(mu_);
        DOZ_TRYV(begin());
        Pending p = request(id, want);
        std::vector<WindowInfo> one;
        if (auto w = finish(p))
            one.push_back(std::move(*w));
        if (!one.empty())
            read_late(one, want);
        DOZ_TRYV(connection_ok());
        if (one.empty())
            return vanished(id);
        return std::move(one.front());
    }

    doz::Result<std::vector<WindowInfo>> read_windows(WindowFacts want) override {
        std::lock_guard lock(mu_);
        DOZ_TRYV(begin());
        return read_all(want);
    }

  private:
    // WM_STATE values.
    static constexpr uint32_t kWithdrawn = 0;
    static constexpr uint32_t kNormal = 1;
    static constexpr uint32_t kIconic = 3;

    explicit X11DesktopWindows(Display* d) : d_(d), c_(XGetXCBConnection(d)) {}

    static void on_io_error_exit(Display*, void* self) {
        static_cast<X11DesktopWindows*>(self)->lost_.store(true);
    }

    // Hands the errors of earlier requests to the shared error policy, so that none pile
    // up in the connection's queue; nothing else arrives, as we select no events.
    doz::Status begin() {
        DOZ_TRYV(connection_ok());
        while (XPending(d_) > 0) {
            XEvent e;
            XNextEvent(d_, &e);
        }
        return connection_ok();
    }

    doz::Status connection_ok() const {
        if (lost_.load() || xcb_connection_has_error(c_))
            return doz::fail(doz::ErrorKind::other, "display connection lost");
        return {};
    }

    doz::Status flush() {
        xcb_flush(c_);
        return connection_ok();
    }

    static std::unexpected<doz::Error> vanished(WindowId id) {
        return doz::fail(doz::ErrorKind::not_found, "window " + std::to_string(id) + " is gone");
    }

    xcb_get_property_cookie_t get_property(WindowId id, xcb_atom_t atom, uint32_t max_longs) {
        return xcb_get_property(c_, 0, xcb_window_t(id), atom, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                max_longs);
    }

    PropReply root_property(AtomId atom, xcb_atom_t type, uint32_t max_longs) {
        auto cookie = xcb_get_property(c_, 0, root_, atoms_[atom], type, 0, max_longs);
        bool gone = false;
        return take_property(c_, cookie, gone);
    }

    void send_root_message(WindowId id, AtomId type, std::array<uint32_t, 3> data) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = xcb_window_t(id);
        ev.type = atoms_[type];
        for (size_t i = 0; i < data.size(); ++i)
            ev.data.data32[i] = data[i];
        xcb_send_event(c_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&ev));
    }

    // One _NET_WM_STATE message per two states (the message carries two atoms).
    void send_state_changes(WindowId id, uint32_t action, WmStates which) {
        std::vector<xcb_atom_t> atoms;
        for (int bit = 0; bit < int(std::size(kStateAtoms)); ++bit) {
            if (which.has(WmState(1 << bit)))
                atoms.push_back(atoms_[kStateAtoms[bit]]);
        }
        for (size_t i = 0; i < atoms.size(); i += 2) {
            xcb_client_message_event_t ev{};
            ev.response_type = XCB_CLIENT_MESSAGE;
            ev.format = 32;
            ev.window = xcb_window_t(id);
            ev.type = atoms_[kNetWmState];
            ev.data.data32[0] = action;
            ev.data.data32[1] = atoms[i];
            ev.data.data32[2] = i + 1 < atoms.size() ? atoms[i + 1] : XCB_NONE;
            ev.data.data32[3] = 1;  // a normal application asks
            xcb_send_event(
                c_, 0, root_,
                XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                reinterpret_cast<const char*>(&ev));
        }
    }

    WmStates to_states(const std::vector<uint32_t>& atoms) const {
        WmStates out;
        for (uint32_t a : atoms) {
            for (int bit = 0; bit < int(std::size(kStateAtoms)); ++bit) {
                if (a == atoms_[kStateAtoms[bit]])
                    out = out | WmState(1 << bit);
            }
        }
        return out;
    }

    doz::Result<std::vector<WindowId>> read_stacking() {
        auto r = root_property(kClientListStacking, XCB_ATOM_WINDOW, 1 << 16);
        DOZ_TRYV(connection_ok());
        std::vector<WindowId> out;
        for (uint32_t w : longs(r))
            out.push_back(w);
        return out;
    }

    doz::Result<std::vector<WindowInfo>> read_all(WindowFacts want) {
        auto ids = DOZ_TRY(read_stacking());
        std::vector<Pending> pending;
        pending.reserve(ids.size());
        for (WindowId id : ids)
            pending.push_back(request(id, want));
        std::vector<WindowInfo> out;
        out.reserve(ids.size());
        for (Pending& p : pending) {
            if (auto w = finish(p))
                out.push_back(std::move(*w));
        }
        read_late(out, want);
        DOZ_TRYV(connection_ok());
        return out;
    }

    // Sends the requests for the facts `want` names; the reply of each comes later.
    Pending request(WindowId id, WindowFacts want) {
        Pending p;
        p.id = id;
        const xcb_window_t w = xcb_window_t(id);
        p.place = want.has(WindowFact::place);
        if (p.place) {
            p.attributes = xcb_get_window_attributes(c_, w);
            p.geometry = xcb_get_geometry(c_, w);
            p.origin = xcb_translate_coordinates(c_, w, root_, 0, 0);
        }
        for (int i = 0; i < kPropCount; ++i) {
            if (asks(want, Prop(i)))
                p.props[i] = ask_property(id, Prop(i));
        }
        return p;
    }

    xcb_get_property_cookie_t ask_property(WindowId id, Prop prop) {
        switch (prop) {
            case kPropFrameExtents:
                return get_property(id, atoms_[kFrameExtents], 4);
            case kPropPid:
                return get_property(id, atoms_[kNetWmPid], 1);
            case kPropWmClass:
                return get_property(id, XCB_ATOM_WM_CLASS, 256);
            case kPropNetWmName:
                return get_property(id, atoms_[kNetWmName], 1024);
            case kPropWmState:
                return get_property(id, atoms_[kWmState], 2);
            case kPropTransientFor:
                return get_property(id, XCB_ATOM_WM_TRANSIENT_FOR, 1);
            case kPropNetWmState:
                return get_property(id, atoms_[kNetWmState], 64);
            default:
                return get_property(id, atoms_[kWindowType], 16);
        }
    }

    // Collects every answer of `p` (all of them, so none is left in the connection) and
    // returns nullopt when the window turned out to be gone.
    std::optional<WindowInfo> finish(Pending& p) {
        const bool place = p.place;
        Answer<xcb_get_window_attributes_reply_t> attributes;
        Answer<xcb_get_geometry_reply_t> geometry;
        Answer<xcb_translate_coordinates_reply_t> origin;
        if (place) {
            attributes = collect<xcb_get_window_attributes_reply_t>(
                c_, p.attributes, xcb_get_window_attributes_reply);
            geometry = collect<xcb_get_geometry_reply_t>(c_, p.geometry, xcb_get_geometry_reply);
            origin = collect<xcb_translate_coordinates_reply_t>(c_, p.origin,
                                                                xcb_translate_coordinates_reply);
        }
        bool gone = attributes.vanished || geometry.vanished || origin.vanished;
        std::array<PropReply, kPropCount> props;
        for (int i = 0; i < kPropCount; ++i) {
            if (p.props[i])
                props[i] = take_property(c_, *p.props[i], gone);
        }
        if (gone || (place && (!attributes.reply || !geometry.reply || !origin.reply)))
            return std::nullopt;

        WindowInfo w;
        w.id = p.id;
        if (place) {
            w.viewable = attributes.reply->map_state == XCB_MAP_STATE_VIEWABLE;
            auto ext = longs(props[kPropFrameExtents]);
            ext.resize(4, 0);  // left, right, top, bottom
            w.frame = IRect{origin.reply->dst_x - int(ext[0]), origin.reply->dst_y - int(ext[2]),
                            geometry.reply->width + int(ext[0] + ext[1]),
                            geometry.reply->height + int(ext[2] + ext[3])};
        }
        fill_facts(w, props);
        return w;
    }

    // The facts of the properties in `props`; an absent reply (not asked, or the window
    // has no such property) leaves its fact at the default.
    void fill_facts(WindowInfo& w, const std::array<PropReply, kPropCount>& props) const {
        if (auto pid = longs(props[kPropPid]); !pid.empty())
            w.pid = pid[0];

        std::string_view cls = bytes(props[kPropWmClass]);
        size_t nul = cls.find('\0');
        w.instance = std::string(cls.substr(0, nul));
        if (nul != std::string_view::npos) {
            std::string_view rest = cls.substr(nul + 1);
            w.class_name = std::string(rest.substr(0, rest.find('\0')));
        }

        const PropReply& net_name = props[kPropNetWmName];
        if (net_name && net_name->type == atoms_[kUtf8String])
            w.title = std::string(bytes(net_name));

        if (auto s = longs(props[kPropWmState]); !s.empty()) {
            w.state = s[0] == kNormal   ? ClientState::normal
                      : s[0] == kIconic ? ClientState::iconic
                                        : ClientState::withdrawn;
        }
        if (auto t = longs(props[kPropTransientFor]); !t.empty())
            w.transient_for = t[0];
        w.states = to_states(longs(props[kPropNetWmState]));

        auto types = longs(props[kPropWindowType]);
        if (!types.empty()) {
            w.type = types[0] == atoms_[kTypeDesktop]  ? WindowType::desktop
                     : types[0] == atoms_[kTypeDock]   ? WindowType::dock
                     : types[0] == atoms_[kTypeNormal] ? WindowType::normal
                                                       : WindowType::other;
        }
    }

    // The facts only some windows have, asked in a third round trip only of those: the
    // older title of windows without a UTF-8 one, and a dock's struts (when `want` names
    // them). Asking every window for them in the first batch would cost
    // more than the round trip. Windows that vanish meanwhile are dropped.
    void read_late(std::vector<WindowInfo>& ws, WindowFacts want) {
        struct Late {
            bool title = false;
            bool struts = false;
            xcb_get_property_cookie_t name{}, partial{}, plain{};
        };
        std::vector<Late> late(ws.size());
        bool any = false;
        for (size_t i = 0; i < ws.size(); ++i) {
            if (want.has(WindowFact::title) && ws[i].title.empty()) {
                late[i].title = true;
                late[i].name = get_property(ws[i].id, XCB_ATOM_WM_NAME, 1024);
            }
            if (want.has(WindowFact::struts) && ws[i].type == WindowType::dock) {
                late[i].struts = true;
                late[i].partial = get_property(ws[i].id, atoms_[kStrutPartial], 12);
                late[i].plain = get_property(ws[i].id, atoms_[kStrut], 4);
            }
            any = any || late[i].title || late[i].struts;
        }
        if (!any)
            return;
        std::vector<bool> gone(ws.size(), false);
        for (size_t i = 0; i < ws.size(); ++i) {
            bool vanished = false;
            if (late[i].title)
                fill_old_title(ws[i], take_property(c_, late[i].name, vanished));
            if (late[i].struts) {
                auto partial = longs(take_property(c_, late[i].partial, vanished));
                auto plain = longs(take_property(c_, late[i].plain, vanished));
                fill_struts(ws[i], partial, plain);
            }
            gone[i] = vanished;
        }
        size_t i = 0;
        std::erase_if(ws, [&](const WindowInfo&) { return gone[i++]; });
    }

    void fill_old_title(WindowInfo& w, const PropReply& name) const {
        if (name && name->type == atoms_[kUtf8String]) {
            w.title = std::string(bytes(name));
        } else if (name && (name->type == XCB_ATOM_STRING || name->type == atoms_[kCompoundText])) {
            // Compound text without escape sequences is Latin-1, as STRING is; the rare
            // title with other character sets keeps its Latin-1 reading.
            append_latin1(w.title, bytes(name));
        }
    }

    void fill_struts(WindowInfo& w, const std::vector<uint32_t>& partial,
                     const std::vector<uint32_t>& plain) const {
        if (partial.size() >= 12) {
            Struts s;
            int* f[12] = {&s.left,          &s.right,          &s.top,
                          &s.bottom,        &s.left_start_y,   &s.left_end_y,
                          &s.right_start_y, &s.right_end_y,    &s.top_start_x,
                          &s.top_end_x,     &s.bottom_start_x, &s.bottom_end_x};
            for (int i = 0; i < 12; ++i)
                *f[i] = int(partial[i]);
            w.struts = s;
        } else if (plain.size() >= 4) {
            Struts s{int(plain[0]), int(plain[1]), int(plain[2]), int(plain[3])};
            s.left_end_y = s.right_end_y = root_h_ - 1;
            s.top_end_x = s.bottom_end_x = root_w_ - 1;
            w.struts = s;
        }
    }

    Display* d_;
    xcb_connection_t* c_;
    std::atomic<bool> lost_{false};
    std::mutex mu_;  // serialises the calls: guards the connection's request order
    xcb_window_t root_ = 0;
    int root_w_ = 0;
    int root_h_ = 0;
    std::array<xcb_atom_t, kAtomCount> atoms_{};
    bool wm_restacks_ = false;
};

}  // namespace

doz::Result<std::unique_ptr<DesktopWindows>> DesktopWindows::create(const std::string& display) {
    return X11DesktopWindows::open(display);
}

}  // namespace dgui
