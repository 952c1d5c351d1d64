#include "dgui/response.hpp"

#include <imgui_internal.h>

#include <string>

namespace dgui {

Response allocate(const Rect& rect, ImGuiID id, Sense sense) {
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
    bool was_active = ImGui::GetActiveID() == id;
    bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, flags);
    ImGuiIO& io = ImGui::GetIO();
    r.hovered = hovered;
    if (sense == Sense::click || sense == Sense::click_and_drag) {
        if (sense == Sense::click) {
            r.clicked = pressed && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
            r.secondary = pressed && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
        } else {
            r.clicked = hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) && was_active &&
                        !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left);
            r.secondary = hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
        }
        r.double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    }
    if (sense == Sense::drag || sense == Sense::click_and_drag) {
        bool left_held = held && io.MouseDown[ImGuiMouseButton_Left];
        r.drag_started = left_held && !was_active;
        r.dragged = left_held;
        if (left_held)
            r.drag_delta = {io.MouseDelta.x, io.MouseDelta.y};
        r.released = was_active && !held;
    }
    return r;
}

Response allocate(const Rect& rect, std::string_view id, Sense sense) {
    return allocate(rect, ImGui::GetID(id.data(), id.data() + id.size()), sense);
}

Response allocate(const Rect& rect, std::string_view id, int index, Sense sense) {
    ImGui::PushID(id.data(), id.data() + id.size());
    ImGuiID gid = ImGui::GetID(reinterpret_cast<const void*>(static_cast<intptr_t>(index)));
    ImGui::PopID();
    return allocate(rect, gid, sense);
}

void set_hand_cursor() {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}
void set_resize_ew_cursor() {
    ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
}

}  // namespace dgui
