#pragma once
// The island's painters draw through the GUI layer's painter, in its geometry and colours.

#include "ddesk/color.hpp"
#include "ddesk/geometry.hpp"
#include "dgui/painter.hpp"

namespace doz::dozada {

using dgui::Color;
using dgui::DrawListPainter;
using dgui::Painter;
using dgui::Rect;
using dgui::Vec2;

}  // namespace doz::dozada
