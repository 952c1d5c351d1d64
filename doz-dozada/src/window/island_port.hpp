#pragma once
// What the island's frame logic needs from its window and the desktop. The ui module
// implements it over the GUI layer; tests give a fake. Window rectangles are physical
// pixels; the drawing scale is physical pixels per point.
//
// Threads: the GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "window/geometry.hpp"

namespace doz::dozada {

// Whether the island's window holds the keyboard focus.
enum class FocusReport { none, focused, unfocused };

// An uploaded image the drawing can show; released with its owner.
class IslandTexture {
  public:
    virtual ~IslandTexture() = default;
    // The toolkit's id for the image (the ui turns it back into its own type).
    virtual uint64_t id() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
};

class IslandPort {
  public:
    virtual ~IslandPort() = default;
    // The native window id; 0 while there is no window.
    virtual uint64_t window_id() = 0;
    // No report while the window is unmapped.
    virtual FocusReport focus_report() = 0;
    // The desktop's pixels per point for the window (its DPI / 96), not floored.
    virtual float window_scale() = 0;
    // The drawing scale in force and how to change it from the next frame on.
    virtual float drawing_scale() = 0;
    virtual void set_drawing_scale(float scale) = 0;
    // The monitor holding the window (the primary one without a window); nullopt without
    // monitors.
    virtual std::optional<MonitorInfo> monitor() = 0;
    // Moves and shows the window at `r` without activating it.
    virtual void place(dgui::IRect r) = 0;
    // Takes the window off the screen; `r` is the parked rectangle it keeps.
    virtual void park(dgui::IRect r) = 0;
    // Asks the window manager to give the window the focus.
    virtual void focus() = 0;
    // The next frame after `ms` (0: at once); the earliest request of a frame wins.
    virtual void request_redraw_after(int ms) = 0;
    // A callable for any thread that runs the next frame at once (a worker's result came).
    virtual std::function<void()> waker() = 0;
    // Ends the frame loop through the normal exit path.
    virtual void close() = 0;
    // Files from another program hover over the window; asked only while it is mapped.
    virtual bool file_drag_over() = 0;
    // Uploads straight RGBA rows (top to bottom); nullptr when the upload fails.
    virtual std::unique_ptr<IslandTexture> upload_texture(std::string name, int width, int height,
                                                          std::span<const uint8_t> rgba) = 0;
    // How many fresh font atlases the window has taken over; each leaves the memory of the
    // one before free.
    virtual int font_swaps() = 0;
};

}  // namespace doz::dozada
