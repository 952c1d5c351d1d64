#pragma once
// The panel's small square buttons: a click area that lights up under the pointer and
// one of seven line glyphs drawn from primitives.
//
// UI thread, inside the panel view's window.

#include <cstdint>

#include "dgui/painter.hpp"
#include "layout/geometry.hpp"
#include "look/palette.hpp"

namespace doz::box {

enum class IconGlyph : uint8_t {
    More = 0,
    Close = 1,
    List = 2,
    Grid = 3,
    Sliders = 4,
    ChevronLeft = 5,
    ChevronRight = 6,
};

struct IconButtonResponse {
    bool clicked = false;  // a primary click this frame
    bool hovered = false;
    explicit operator bool() const { return clicked; }
};

// With `id` null the button takes the window's next automatic identity and the layout
// advances past `r`; with an id it sits at `r` and the layout cursor stays where it was.
// Primary clicks only.
IconButtonResponse icon_button(const char* id, const dgui::Rect& r, IconGlyph glyph,
                               const BoxPalette& pal);

// Draws `glyph` around (cx, cy) in `colour`.
void draw_icon_glyph(dgui::DrawListPainter& dl, float cx, float cy, IconGlyph glyph,
                     dgui::Color colour);

}  // namespace doz::box
