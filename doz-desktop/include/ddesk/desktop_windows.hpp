#pragma once
// The other programs' windows on the desktop, as the window manager reports them: the
// clients in stacking order, the active one, and per window its identity, state and frame;
// plus the few requests a program makes about windows (raise, activate, its own states and
// decoration hints). The real backend talks to the display on a connection of its own;
// dtest::FakeDesktopWindows (doz-test-support) stands in for it in logic tests.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "ddesk/geometry.hpp"
#include "doz/error.hpp"

namespace dgui {

// A top-level client window; 0 names none. Logs print it in decimal.
using WindowId = uint64_t;

// The window manager's states of a window (EWMH).
enum class WmState : uint16_t {
    above = 1 << 0,
    below = 1 << 1,
    skip_taskbar = 1 << 2,
    skip_pager = 1 << 3,
    fullscreen = 1 << 4,
    maximized_vert = 1 << 5,
    maximized_horz = 1 << 6,
    hidden = 1 << 7,
    demands_attention = 1 << 8,
    sticky = 1 << 9,
};

// A set of the flags of `Flag`, an enum whose values are distinct bits.
template <class Flag>
class FlagSet {
  public:
    using Bits = std::underlying_type_t<Flag>;

    constexpr FlagSet() = default;
    constexpr FlagSet(Flag f) : bits_(Bits(f)) {}
    constexpr FlagSet(std::initializer_list<Flag> flags) {
        for (Flag f : flags)
            bits_ |= Bits(f);
    }

    constexpr bool has(Flag f) const { return (bits_ & Bits(f)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr Bits bits() const { return bits_; }

    friend constexpr FlagSet operator|(FlagSet a, FlagSet b) {
        return from_bits(a.bits_ | b.bits_);
    }
    friend constexpr FlagSet operator&(FlagSet a, FlagSet b) {
        return from_bits(a.bits_ & b.bits_);
    }
    // The flags of `a` that are not in `b`.
    friend constexpr FlagSet operator-(FlagSet a, FlagSet b) {
        return from_bits(a.bits_ & ~b.bits_);
    }
    friend constexpr bool operator==(FlagSet, FlagSet) = default;

  private:
    static constexpr FlagSet from_bits(unsigned b) {
        FlagSet s;
        s.bits_ = Bits(b);
        return s;
    }
    Bits bits_ = 0;
};

using WmStates = FlagSet<WmState>;

// The ICCCM state the window manager gives a client: withdrawn when it has none.
enum class ClientState { withdrawn, normal, iconic };

// The window's first type the layer knows: desktop and dock are what callers exclude;
// dialogs, menus, toolbars and the like are `other`. No type property reads as normal.
enum class WindowType { normal, desktop, dock, other };

// Space a dock reserves at each screen edge, in pixels, and the span along the edge it
// covers (start and end inclusive). A dock with only the older four-value strut spans the
// whole edge.
struct Struts {
    int left = 0, right = 0, top = 0, bottom = 0;
    int left_start_y = 0, left_end_y = 0;
    int right_start_y = 0, right_end_y = 0;
    int top_start_x = 0, top_end_x = 0;
    int bottom_start_x = 0, bottom_end_x = 0;
    friend bool operator==(const Struts&, const Struts&) = default;
};

// The facts of a window a read can ask for. Each costs the display a request per window, so
// a caller asks only for those it uses.
enum class WindowFact : uint16_t {
    place = 1 << 0,          // frame, viewable
    pid = 1 << 1,            // pid
    wm_class = 1 << 2,       // instance, class_name
    title = 1 << 3,          // title
    client_state = 1 << 4,   // state
    transient_for = 1 << 5,  // transient_for
    states = 1 << 6,         // states
    type = 1 << 7,           // type
    struts = 1 << 8,         // a dock's struts (with the type, which tells a dock)
};
using WindowFacts = FlagSet<WindowFact>;
inline constexpr WindowFacts kAllWindowFacts{
    WindowFact::place,  WindowFact::pid,          WindowFact::wm_class,
    WindowFact::title,  WindowFact::client_state, WindowFact::transient_for,
    WindowFact::states, WindowFact::type,         WindowFact::struts};

// What one pass learns about a client window.
struct WindowInfo {
    WindowId id = 0;
    std::string instance;    // WM_CLASS, first part (the resource name)
    std::string class_name;  // WM_CLASS, second part
    std::string title;       // UTF-8; _NET_WM_NAME, else WM_NAME
    uint32_t pid = 0;        // _NET_WM_PID; 0 when the window does not say
    ClientState state = ClientState::withdrawn;
    WindowId transient_for = 0;  // the window it belongs to (a dialog's owner); 0 when none
    IRect frame;                 // in root pixels, the window manager's frame included
    bool viewable = false;       // mapped, and so are its ancestors
    WmStates states;
    WindowType type = WindowType::normal;
    std::optional<Struts> struts;  // read for docks only; nullopt when they reserve none

    bool fullscreen() const { return states.has(WmState::fullscreen); }
    // Maximised in both directions.
    bool maximized() const {
        return states.has(WmState::maximized_vert) && states.has(WmState::maximized_horz);
    }
};

// The window found at a point.
struct PointHit {
    WindowId id = 0;
    uint32_t pid = 0;  // 0 when the window does not say
    friend bool operator==(const PointHit&, const PointHit&) = default;
};

// _MOTIF_WM_HINTS: which decorations and functions a window asks the window manager for.
struct MotifHints {
    static constexpr uint32_t kFunctions = 1 << 0;    // in `flags`: `functions` is set
    static constexpr uint32_t kDecorations = 1 << 1;  // in `flags`: `decorations` is set
    static constexpr uint32_t kAll = 1 << 0;          // in `functions` or `decorations`

    uint32_t flags = 0;
    uint32_t functions = 0;
    uint32_t decorations = 0;
    friend bool operator==(const MotifHints&, const MotifHints&) = default;
};

// The walk every backend shares: over `bottom_to_top`, the topmost viewable window whose
// frame contains `p`; nullopt when none does.
std::optional<PointHit> topmost_at(const std::vector<WindowInfo>& bottom_to_top, IPoint p);

// Contract: every call may come from any thread; calls are serialised. Each call asks the
// display afresh (nothing is cached between calls but atom names). A query about a window
// that vanished before or during the call fails with ErrorKind::not_found; a request
// (raise, activate, set_motif_hints) for such a window does nothing and succeeds, as the
// window is gone either way. A lost display connection fails every call with
// ErrorKind::other. Requests are sent before the call returns without waiting for the
// display; the window manager carries them out a little later, so a caller that needs the
// outcome reads it back on a later pass.
class DesktopWindows {
  public:
    // The desktop of `display` ("" = $DISPLAY), on a connection of its own.
    static doz::Result<std::unique_ptr<DesktopWindows>> create(const std::string& display = {});
    virtual ~DesktopWindows() = default;

    // The window manager's clients, bottom to top.
    virtual doz::Result<std::vector<WindowId>> stacking() = 0;
    // The active window; 0 when there is none.
    virtual doz::Result<WindowId> active() = 0;
    // The facts `want` names about one window; `id` is always set, every fact not asked
    // keeps its default.
    doz::Result<WindowInfo> info(WindowId id, WindowFacts want = kAllWindowFacts) {
        return read_info(id, want);
    }
    // One pass: every client bottom to top, with the facts `want` names about each (as
    // info). Windows that vanish during the pass are left out.
    doz::Result<std::vector<WindowInfo>> windows(WindowFacts want = kAllWindowFacts) {
        return read_windows(want);
    }
    // The topmost viewable client whose frame contains `p` (root pixels); nullopt when
    // the point is over no client (the root, an override-redirect window).
    virtual doz::Result<std::optional<PointHit>> topmost_at(IPoint p) = 0;

    // Raises the window within its layer, without activating it.
    virtual doz::Status raise(WindowId id) = 0;
    // Asks the window manager to activate the window as a pager would: it is de-iconified,
    // raised and focused.
    virtual doz::Status activate(WindowId id) = 0;

    // The window's _NET_WM_STATE.
    virtual doz::Result<WmStates> states(WindowId id) = 0;
    // Adds and removes states, keeping every other one (ours or the window manager's). A
    // mapped window's states change through the window manager; an unmapped one's
    // property is written for the window manager to read when it is mapped.
    virtual doz::Status change_states(WindowId id, WmStates add, WmStates remove) = 0;

    // The window's Motif hints; nullopt when it has none.
    virtual doz::Result<std::optional<MotifHints>> motif_hints(WindowId id) = 0;
    virtual doz::Status set_motif_hints(WindowId id, const MotifHints& hints) = 0;

  protected:
    // info and windows, with the caller's choice of facts made.
    virtual doz::Result<WindowInfo> read_info(WindowId id, WindowFacts want) = 0;
    virtual doz::Result<std::vector<WindowInfo>> read_windows(WindowFacts want) = 0;
};

}  // namespace dgui
