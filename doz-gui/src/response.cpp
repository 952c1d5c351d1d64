/*
 * Registers a rectangle with ImGui as an item and turns its button state into one Response for the
 * frame. The overloads taking a string derive an item id and end in the first allocate, which does
 * the work. ImGui's active id carries a press from frame to frame, and with a positive drag
 * threshold a flag in window storage remembers that the drag has begun. A press is therefore
 * followed only while the item keeps the same id from frame to frame.
 */
#include "dgui/response.hpp"

#include <imgui_internal.h>

#include <string>

namespace dgui {

namespace {

// Whether the held item's drag passed its threshold, kept in the window's storage under a
// key of its own (the item id itself may hold other state there, such as a tree's).
ImGuiID drag_key(ImGuiID id) {
    return ImHashStr("drag_past", 0, id);
}
bool drag_past_threshold(ImGuiID id) {
    return ImGui::GetStateStorage()->GetBool(drag_key(id), false);
}
void set_drag_past_threshold(ImGuiID id, bool past) {
    ImGui::GetStateStorage()->SetBool(drag_key(id), past);
}

}  // namespace

Response allocate(const Rect& rect, ImGuiID id, Sense sense, float drag_threshold) {
    Response r;
    r.rect = rect;
    ImRect bb(rect.x0, rect.y0, rect.x1, rect.y1);
    if (!ImGui::ItemAdd(bb, id))
        return r;
    if (sense == Sense::hover) {
        r.hovered = ImGui::ItemHoverable(bb, id);
        return r;
    }
    bool hovered = false;
    bool held = false;
    ImGuiButtonFlags flags = ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight;
    if (sense == Sense::drag || sense == Sense::click_and_drag) {
        flags |= ImGuiButtonFlags_PressedOnClick | ImGuiButtonFlags_NoNavFocus;
    }
    // Read before ButtonBehavior, which may change the active id: the press frame has this false
    // and held true, the release frame the reverse.
    bool was_active = ImGui::GetActiveID() == id;
    bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, flags);
    ImGuiIO& io = ImGui::GetIO();
    r.hovered = hovered;
    if (sense == Sense::click || sense == Sense::click_and_drag) {
        if (sense == Sense::click) {
            // Without PressedOnClick, pressed comes on release inside the item, for either button,
            // so the released button tells a click from a secondary one.
            r.clicked = pressed && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
            r.secondary = pressed && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
        } else {
            // Must be read before the drag block below, which clears the flag on the release
            // frame.
            const bool still = drag_threshold > 0
                                   ? !drag_past_threshold(id)
                                   : !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left);
            r.clicked =
                hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) && was_active && still;
            r.secondary = hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
        }
        r.double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    }
    if (sense == Sense::drag || sense == Sense::click_and_drag) {
        // The right button can hold the item too, but it must not drag.
        bool left_held = held && io.MouseDown[ImGuiMouseButton_Left];
        if (drag_threshold > 0) {
            // A press starts afresh: an item that vanished mid-drag left its flag behind.
            const bool past_before = was_active && drag_past_threshold(id);
            const ImVec2 from = io.MouseClickedPos[ImGuiMouseButton_Left];
            const ImVec2 moved(io.MousePos.x - from.x, io.MousePos.y - from.y);
            const bool past = past_before || (left_held && moved.x * moved.x + moved.y * moved.y >=
                                                               drag_threshold * drag_threshold);
            // The starting frame reports the whole way since the press, later frames their own
            // step, so the deltas add up. With threshold 4, moving 3 gives nothing, 5 starts with
            // delta 5, and going on to 7 gives 2.
            r.drag_started = left_held && past && !past_before;
            r.dragged = left_held && past;
            if (r.drag_started)
                r.drag_delta = {moved.x, moved.y};
            else if (r.dragged)
                r.drag_delta = {io.MouseDelta.x, io.MouseDelta.y};
            r.released = was_active && !held && past_before;
            set_drag_past_threshold(id, left_held && past);
        } else {
            // With no threshold the press itself starts the drag, and its end counts as released
            // even if the pointer never moved.
            r.drag_started = left_held && !was_active;
            r.dragged = left_held;
            if (left_held)
                r.drag_delta = {io.MouseDelta.x, io.MouseDelta.y};
            r.released = was_active && !held;
        }
    }
    return r;
}

Response allocate(const Rect& rect, std::string_view id, Sense sense, float drag_threshold) {
    return allocate(rect, ImGui::GetID(id.data(), id.data() + id.size()), sense, drag_threshold);
}

Response allocate(const Rect& rect, std::string_view id, int index, Sense sense,
                  float drag_threshold) {
    ImGui::PushID(id.data(), id.data() + id.size());
    // The index is hashed as a pointer value, never dereferenced, on top of the pushed string.
    ImGuiID gid = ImGui::GetID(reinterpret_cast<const void*>(static_cast<intptr_t>(index)));
    ImGui::PopID();
    return allocate(rect, gid, sense, drag_threshold);
}

// ImGui resets the shape at each new frame, so ask again while it is wanted.
void set_hand_cursor() {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}
void set_resize_ew_cursor() {
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
}

}  // namespace dgui
