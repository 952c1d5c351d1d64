#pragma once
// The few drawing helpers every part of the search window shares: the current window's
// draw list, the shared painter over it, the measure of a text and the layer's names the
// parts draw with (`using namespace draw;` in a part). GUI thread, between a window's
// begin and end.

#include <imgui.h>

#include <string_view>

#include "dgui/fonts.hpp"
#include "dgui/painter.hpp"
#include "dgui/response.hpp"

namespace doz::search::draw {

using dgui::Color;
using dgui::Rect;
using dgui::Sense;
using dgui::Vec2;

inline ImDrawList* dl() {
    return ImGui::GetWindowDrawList();
}
inline ImVec2 v(float x, float y) {
    return ImVec2(x, y);
}

inline dgui::DrawListPainter paint() {
    return dgui::DrawListPainter(dl());
}

inline dgui::Vec2 text_size(std::string_view t, float em) {
    return dgui::measure_text(t, em);
}

}  // namespace doz::search::draw
