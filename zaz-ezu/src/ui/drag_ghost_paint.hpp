#pragma once
// The drag ghost's look: a capsule with the item's icon (or a bullet) and its name, cut
// with "…", centred in the ghost window.
//
// UI thread, inside the ghost window's toolkit frame.

#include "app/drag_drop.hpp"
#include "dgui/painter.hpp"
#include "look/palette.hpp"

namespace doz::box {

// Paints `frame` into a window of `width` × `height` points.
void paint_drag_ghost(dgui::DrawListPainter& dl, const GhostFrame& frame, const BoxPalette& palette,
                      float width, float height);

}  // namespace doz::box
