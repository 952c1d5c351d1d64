#pragma once
// allocate(rect, id, sense) -> Response: an interactive rectangle in the current window,
// over ImGui's item and button behaviour, with the answers the views ask for.

#include <imgui.h>

#include <string_view>

#include "ddesk/geometry.hpp"

namespace dgui {

enum class Sense { hover, click, drag, click_and_drag };

struct Response {
    Rect rect;
    bool hovered = false;
    bool clicked = false;         // primary button released over the item after a press on it
    bool double_clicked = false;  // primary double click
    bool secondary = false;       // secondary button clicked
    bool drag_started = false;
    bool dragged = false;  // held with the primary button, once the drag started
    // Pointer movement of this frame while dragged; on the frame the drag starts, the
    // movement since the press, so the deltas of a drag add up to the whole movement.
    Vec2 drag_delta;
    bool released = false;  // a started drag ended
};

// A drag starts on the press when `drag_threshold` is 0 (in points), else on the first
// frame the pointer is that far from where it was pressed; a press released before is
// a click (Sense::click_and_drag) and no drag. ImGui's thread, between frames' begin and end.
Response allocate(const Rect& rect, ImGuiID id, Sense sense, float drag_threshold = 0.0f);
Response allocate(const Rect& rect, std::string_view id, Sense sense, float drag_threshold = 0.0f);
// "name" + index ids ("mode" 0, "col_drag" 2).
Response allocate(const Rect& rect, std::string_view id, int index, Sense sense,
                  float drag_threshold = 0.0f);

// Cursor shapes the views ask for.
void set_hand_cursor();
void set_resize_ew_cursor();

inline ImVec2 to_im(Vec2 v) {
    return {v.x, v.y};
}
inline Vec2 from_im(ImVec2 v) {
    return {v.x, v.y};
}

}  // namespace dgui
