#pragma once
// Small helpers the panel's view sources share.

#include <imgui.h>

#include <string_view>
#include <variant>

#include "ddesk/input.hpp"

namespace doz::box {

inline ImVec2 iv(float x, float y) {
    return ImVec2(x, y);
}

inline bool blank(std::string_view s) {
    return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The wheel's vertical travel in this frame.
inline float wheel_dy(const dgui::FrameInput& in) {
    float dy = 0;
    for (const auto& e : in.events)
        if (const auto* w = std::get_if<dgui::WheelEvent>(&e))
            dy += w->delta.y;
    return dy;
}

}  // namespace doz::box
