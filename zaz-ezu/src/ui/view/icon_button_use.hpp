#pragma once
// The panel's small square buttons: a click area with the hover fill and one of the
// seven button glyphs. Returns true on a primary click.
//
// UI thread, inside the panel view.

#include "app/geometry.hpp"
#include "app/palette.hpp"

namespace doz::box {

enum class PanelGlyph : uint8_t { More, Close, List, Grid, Sliders, ChevronLeft, ChevronRight };

struct IconButtonResult {
    bool clicked = false;
    bool hovered = false;
    explicit operator bool() const { return clicked; }
};

IconButtonResult panel_icon_button(const char* id, const RectF& r, PanelGlyph glyph,
                                   const BoxPalette& pal);

}  // namespace doz::box
