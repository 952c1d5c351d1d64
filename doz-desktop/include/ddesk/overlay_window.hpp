#pragma once
// A small borderless window painted in software with per-pixel alpha, kept out of the
// window manager's hands: it takes no focus, has no taskbar entry and sits where it is
// placed. It lives on its own display connection and event thread, so any thread may
// place, show, raise and repaint it while the GUI thread is busy.
//
// Where no compositor blends translucent pixels, the window is cut to the area of its
// buffer whose alpha is above a threshold, so clicks outside it reach the window below.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "ddesk/geometry.hpp"
#include "ddesk/input.hpp"
#include "doz/error.hpp"

namespace dgui {

enum class OverlayEventKind { pointer_enter, pointer_leave, button_release };

struct OverlayEvent {
    OverlayEventKind kind = OverlayEventKind::pointer_enter;
    MouseButton button = MouseButton::primary;  // button_release only
    IPoint position;                            // the pointer in window pixels
};

struct OverlayOptions {
    IRect rect{0, 0, 1, 1};  // initial placement, physical pixels; the window starts hidden
    std::string title;       // the window's name, for tools and tests
    // WM_CLASS (instance, class); not set when both are empty.
    std::string wm_instance;
    std::string wm_class;
    // The pointing-hand cursor over the window instead of the parent's.
    bool hand_cursor = false;
    // Pixels whose alpha is above this belong to the window's shape when no compositor runs.
    uint8_t shape_alpha_threshold = 0;
    // Pointer enter and leave (each once per crossing) and button releases over the window.
    // Runs on the window's event thread: keep it short, hand the event on (a flag, a queue,
    // a redraw request). It may call the window's methods but must not destroy the window.
    std::function<void(const OverlayEvent&)> on_event;
};

class OverlayWindow {
  public:
    // Opens a connection to the default display and creates the window hidden. Fails when
    // the display cannot be opened or offers no 32-bit TrueColor visual.
    static doz::Result<std::unique_ptr<OverlayWindow>> create(OverlayOptions options);
    // Stops and joins the event thread, then destroys the window. Not from `on_event`.
    ~OverlayWindow();
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;

    // Every method below may be called from any thread. Each queues its work for the event
    // thread and returns at once; work not yet applied is merged with later calls (the last
    // rectangle, buffer and visibility win). A round is applied as geometry, then pixels,
    // then mapping, then raising, so a window shown after a paint appears painted.

    // Moves and resizes the window (width and height at least 1).
    void place(IRect rect);
    // Maps the window on top of its siblings, without taking the focus.
    void show();
    void hide();
    // Puts the window above every other window.
    void raise();
    // Names the window it belongs to (WM_TRANSIENT_FOR), for tools and window managers
    // that group windows; 0 removes it.
    void set_owner(uint64_t owner_id);
    // Makes the window a child of another program's window (0: a top-level window again),
    // keeping its place on the screen; rectangles stay in root pixels. A parent that shows
    // its children does not show this one while it is hidden. The window ends with its
    // parent: see `gone`.
    void embed(uint64_t parent_id);
    // Replaces the window's pixels: `bgra` holds width x height premultiplied pixels, 4 bytes
    // each in the order blue, green, red, alpha, rows top to bottom. The window takes the
    // buffer's size, keeping its top-left corner. Buffers of the wrong length are ignored.
    void paint(std::span<const uint8_t> bgra, int width, int height);

    // Waits until the work queued before this call has been applied and the display server
    // has processed it. Fails on time-out or when the connection was lost.
    doz::Status sync(int timeout_ms = 5000);

    // The native window id (the X window id).
    uint64_t native_id() const;
    // The window no longer exists: its parent took it along when it ended.
    bool gone() const;

  private:
    struct Impl;
    explicit OverlayWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace dgui
