#pragma once
// The island's painters draw through the GUI layer's painter, in its geometry and colours.

#include "dgui/color.hpp"
#include "dgui/geometry.hpp"
#include "dgui/painter.hpp"

namespace doz::dozada {

using dgui::Color;
using dgui::DrawListPainter;
using dgui::Painter;
using dgui::Rect;
using dgui::Vec2;

}  // namespace doz::dozada
