#pragma once
// The panel's own pointer handling while it is open: a press in the header strip that
// becomes a drag past 6 points or a click (two within 350 ms send the panel back above
// the tile), and a press on an edge that becomes a resize past 5 points.
//
// UI thread only; pure over the inputs it is given.

#include <cstdint>
#include <optional>
#include <utility>

#include "layout/geometry.hpp"

namespace doz::box {

struct PanelPointerInput {
    std::optional<dgui::Vec2> p;     // the cursor in points, when known
    bool pressed = false;            // the left button went down this frame
    bool held = false;               // the left button is down
    bool released = false;           // the left button went up this frame
    bool dialog_or_menu = false;     // a dialog or a menu is open
    std::optional<ResizeEdge> edge;  // the panel edge under the pointer, already filtered
    int64_t now_ms = 0;              // monotonic: when the change happened
    // The press or release is the panel window's own event (else polling saw it).
    bool from_window = false;
};

// What the panel's option record holds that a resize writes.
struct PanelPlace {
    std::optional<dgui::Vec2> panel_pos;
    uint32_t panel_width = 480;
    uint32_t panel_height = 520;
};

struct PanelPointerEvents {
    bool drag_started = false;  // trace "panel drag start"; the press is busy
    bool drag_ended = false;    // trace "panel drag end at {}"
    bool resize_started = false;
    bool resize_ended = false;  // save the options now
    bool sent_back = false;     // a double click: follow the tile again, with a toast
};

class PanelPointer {
  public:
    struct HeaderDrag {
        dgui::Vec2 press, origin;
    };
    struct PressedEdge {
        ResizeEdge edge;
        dgui::Vec2 at;
    };
    struct Resize {
        dgui::Vec2 start;
        dgui::Rect rect;
        ResizeEdge edge;
    };

    std::optional<dgui::Vec2> header_press;
    std::optional<HeaderDrag> header_drag;
    std::optional<PressedEdge> pressed_edge;
    std::optional<Resize> resize;
    std::optional<int64_t> last_header_click;
    // The header press is one polling saw, and the last click was made of such a press:
    // the window hands out the same press later, from before that click's release, and
    // it is no second click.
    bool header_press_polled = false;
    bool last_click_polled = false;

    // One frame with the panel open. `panel` and `header` are this frame's rectangles;
    // `sw` × `sh` the screen in points.
    PanelPointerEvents step(const PanelPointerInput& in, const dgui::Rect& panel,
                            const dgui::Rect& header, PanelPlace& place, float sw, float sh);
    // The panel is closed: every press, drag and resize is forgotten.
    void clear();
};

}  // namespace doz::box
