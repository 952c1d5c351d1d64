#pragma once
// The screen's top-level windows as the display server stacks them: the window manager's
// frames and the windows it does not manage (override-redirect overlays) alike, which
// DesktopWindows, being about the manager's clients, does not see. For code that keeps a
// window of its own above the others or moves it beside the window manager: a watcher
// blocks until the stacking or a watched window's geometry changes, instead of polling.
//
// Contract: one thread makes the calls (the queries, the requests and the wait); wake()
// may come from any thread. Requests are sent before the call returns without waiting
// for the display. A query about a window that vanished fails with ErrorKind::not_found;
// a request for such a window does nothing. A lost connection fails every call with
// ErrorKind::other.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ddesk/desktop_windows.hpp"
#include "ddesk/geometry.hpp"
#include "doz/error.hpp"

namespace dgui {

// The top-level window found at a point.
struct StackHit {
    WindowId id = 0;      // the root's child: a frame, or a window nobody manages
    WindowId client = 0;  // the client window inside a frame; `id` itself when there is none
    uint32_t pid = 0;     // the client's _NET_WM_PID; 0 when it does not say
    friend bool operator==(const StackHit&, const StackHit&) = default;
};

class ScreenStack {
  public:
    // The default screen of `display` ("" = $DISPLAY), on a connection of its own.
    static doz::Result<std::unique_ptr<ScreenStack>> create(const std::string& display = {});
    virtual ~ScreenStack() = default;

    // The screen's size in pixels.
    virtual IPoint screen_size() const = 0;

    // The topmost mapped top-level window whose rectangle (border included) contains `p`;
    // nullopt over the bare root.
    virtual doz::Result<std::optional<StackHit>> topmost_at(IPoint p) = 0;
    // A window's rectangle in root pixels, its border left out.
    virtual doz::Result<IRect> rect(WindowId id) = 0;
    // Whether the window is mapped and so are its ancestors.
    virtual doz::Result<bool> viewable(WindowId id) = 0;

    // Puts a window on top of its siblings by itself, as an unmanaged window is raised (a
    // managed one is raised through DesktopWindows::raise).
    virtual doz::Status raise(WindowId id) = 0;
    // Moves a window's top-left corner to `top_left` (root pixels), keeping its size.
    virtual doz::Status move(WindowId id, IPoint top_left) = 0;
    // Sets WM_TRANSIENT_FOR of `id` to `owner`; 0 removes it.
    virtual doz::Status set_transient_for(WindowId id, WindowId owner) = 0;

    // From now on the wait also returns when `id` is moved, resized or unmapped
    // (0 stops watching a window). Fails with not_found when the window is gone.
    virtual doz::Status watch(WindowId id) = 0;
    // Blocks until a top-level window is mapped, unmapped, moved, resized or restacked,
    // the watched window changes, wake() is called, or `timeout_ms` pass (negative: no
    // time-out). Returns true when something changed or wake() was called, false on the
    // time-out.
    virtual doz::Result<bool> wait_for_change(int timeout_ms) = 0;
    // Any thread: ends the current or next wait at once.
    virtual void wake() = 0;
};

}  // namespace dgui
