#pragma once
// What BoxApp needs from its window, the tile, the desktop and the clock. The window
// module implements it over the GUI layer; tests give a fake, so the whole update runs
// headless. Rectangles and points named `_px` are physical pixels of the screen; every
// other position is logical points.
//
// Threads: the UI thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/box_types.hpp"
#include "ddesk/xdnd_source.hpp"
#include "layout/geometry.hpp"
#include "look/palette.hpp"
#include "tile/tile_paint.hpp"

namespace doz::box {

// The dock that serves as the taskbar.
struct DockFacts {
    TaskbarPixels pixels;  // its rectangle, inner height (its thickness); no notify area here
    DockEdge edge = DockEdge::bottom;
    bool autohides = false;  // it hides itself (DockHistory of app/dock.hpp)
    uint64_t id = 0;         // its native window id
};

// The pointer and the polled keys as the whole desktop sees them.
struct PolledInput {
    std::optional<dgui::IPoint> pointer_px;
    bool primary = false;
    bool escape = false;
    bool ctrl = false;   // either Ctrl key
    bool shift = false;  // either Shift key
};

// The topmost window at a point.
struct WindowAtPoint {
    uint64_t id = 0;
    uint32_t pid = 0;  // 0 when it does not say
    bool own = false;  // one of the box's own windows
};

// A key event of the panel window this frame (pressed or repeated).
struct BoxKey {
    enum class Code : uint8_t { escape, a, c, f, up, down, enter, del, f2, other };
    Code code = Code::other;
    bool ctrl = false;
    friend bool operator==(const BoxKey&, const BoxKey&) = default;
};

// A change of the primary button the panel window itself received: where and when it
// happened. Polling once a frame misses a click that falls inside a slow frame and sees a
// press only where the pointer went since; the window's queue hands out every change.
struct WindowButton {
    bool down = false;
    float x = 0, y = 0;  // points in the window
    int64_t age_ms = 0;  // how long before this frame it arrived
};

// What the window shell reports for one frame.
struct BoxFrameInput {
    std::vector<BoxKey> keys;  // in order
    bool files_hovered = false;
    std::vector<std::filesystem::path> dropped;
    std::optional<WindowButton> primary{};  // at most one a frame
    bool input_queued = false;              // more of the window's input waits for the next frame
};

struct PanelView;

class BoxPort {
  public:
    virtual ~BoxPort() = default;

    // Clocks: monotonic milliseconds, and the wall clock in milliseconds since 1970.
    virtual int64_t steady_ms() = 0;
    virtual int64_t unix_ms() = 0;

    // The panel window ("rariv"). Its native id; 0 while it does not exist yet.
    virtual uint64_t panel_native_id() = 0;
    // One-time set-up (off the taskbar and pager); false asks for a retry.
    virtual bool prepare_panel_window() = 0;
    // The pass over every own window, giving new ones the same treatment.
    virtual void prepare_own_windows() = 0;
    // DPI of the window (0 while there is none) and of the system.
    virtual float window_dpi() = 0;
    virtual float system_dpi() = 0;
    virtual float points_per_pixel() = 0;
    virtual void set_points_per_pixel(float scale) = 0;
    virtual dgui::IRect primary_screen_px() = 0;
    // Moves and shows the panel window without taking the focus.
    virtual void place_panel(const dgui::IRect& m) = 0;
    // Takes the panel window off the screen (unmapped).
    virtual void park_panel() = 0;
    // The panel window's rectangle; nullopt while parked or unknown.
    virtual std::optional<dgui::IRect> panel_rect_px() = 0;
    virtual void raise_panel() = 0;
    virtual std::optional<WindowAtPoint> window_at(dgui::IPoint p) = 0;
    virtual void request_redraw_after(int ms) = 0;
    // A callable for any thread that runs the next frame at once (a worker's result came);
    // empty: none.
    virtual std::function<void()> waker() { return {}; }
    // While on, the desktop's pointer, buttons or keys changing runs the next frame at
    // once, so a frame needs no timer to see it. False: nothing will be heard.
    virtual bool hear_desktop_input(bool on) {
        (void)on;
        return false;
    }
    // Paints the panel view into the window for this frame.
    virtual void draw_panel(PanelView& view) = 0;

    // The desktop.
    virtual std::optional<DockFacts> taskbar() = 0;
    // The primary screen's work area (the screen less what docks reserve); nullopt:
    // unknown, the screen stands for it.
    virtual std::optional<dgui::IRect> work_area_px() { return std::nullopt; }
    // Whether another program's drag and drop runs now (it holds the drag's selection).
    // Asked only while the pointer is over the tile with the button down.
    virtual bool foreign_drag() { return false; }
    virtual PolledInput poll_input() = 0;
    virtual bool dark_theme() = 0;
    // Whether the desktop blurs what lies behind a translucent window; asked when the
    // panel opens.
    virtual bool desktop_blurs_behind() = 0;
    virtual void set_clipboard(const std::string& text) = 0;

    // The tile window. `tile_create` makes it (false: no window); the others act on it.
    virtual bool tile_exists() = 0;
    virtual bool tile_create() = 0;
    virtual void tile_place(const dgui::IRect& r) = 0;
    virtual void tile_show() = 0;
    virtual void tile_hide() = 0;
    virtual void tile_paint(const TileBitmap& bitmap) = 0;
    // Makes the dock the tile's owner when possible and not already done
    // (tile_own_to_taskbar of tile/tile_shared.hpp).
    virtual void tile_own_to_taskbar() = 0;
    // Starts the tile's keeper and follower threads (once per process).
    virtual void start_tile_threads() = 0;

    // Shows the drag ghost for this frame (the window follows the cursor by itself); a
    // frame without this call closes it.
    virtual void show_drag_ghost(const DragGhostRef& ghost, const BoxPalette& palette) {
        (void)ghost;
        (void)palette;
    }

    // Items dragged out onto another program's window. Whether the top-level window
    // `window` (not the desktop's) takes dropped files at the screen point `at_px`.
    virtual bool takes_file_drops(uint64_t window, dgui::IPoint at_px) {
        (void)window;
        (void)at_px;
        return false;
    }
    // Drops `paths` there, asking the window to move them; false: nothing was sent (the
    // last drop is still under way). What the window did comes from file_drop_outcome.
    virtual bool send_file_drop(uint64_t window, dgui::IPoint at_px, const Paths& paths) {
        (void)window;
        (void)at_px;
        (void)paths;
        return false;
    }
    // The outcome of the last drop sent, once, when it is known.
    virtual std::optional<dgui::DropOutcome> file_drop_outcome() { return std::nullopt; }
};

}  // namespace doz::box
