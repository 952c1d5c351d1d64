#pragma once
// The drag ghost's look: a capsule with the item's icon (or a bullet) and its name, cut
// with "…", centred in the ghost window.
//
// UI thread, inside the ghost window's toolkit frame.

#include <imgui.h>

#include "app/drag_drop.hpp"
#include "look/palette.hpp"

namespace doz::box {

// Paints `frame` into a window of `width` × `height` points.
void paint_drag_ghost(ImDrawList* dl, const GhostFrame& frame, const BoxPalette& palette,
                      float width, float height);

}  // namespace doz::box
