#pragma once
// Soft drop shadows for floating panels, drawn with the toolkit's draw lists (which have
// no blur): rounded rectangles that grow by the blur radius with falling alpha.

#include <imgui.h>

#include "ddesk/color.hpp"
#include "ddesk/geometry.hpp"

namespace dgui {

// Draws the shadow of `rect` (rounded by `rounding`) moved by `offset` and spread over
// `blur` points; `color`'s alpha is the shadow's strength under the middle of the rect.
// Call before drawing the rect itself, on a draw list whose clip rect lets it spread.
void draw_shadow(ImDrawList* dl, Rect rect, float rounding, Vec2 offset, float blur, Color color);

}  // namespace dgui
