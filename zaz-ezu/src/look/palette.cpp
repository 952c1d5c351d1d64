/*
 * Fills the light and dark colour records from literals, one fresh record per call, and converts
 * or scales single colours. No state is shared. A BoxPalette field that neither function sets
 * keeps zero in every byte, which is fully transparent.
 */
#include "look/palette.hpp"

#include <algorithm>
#include <cmath>

namespace doz::box {

BoxPalette light_palette() {
    BoxPalette p;
    p.dark = false;
    p.background = {251, 251, 252, 255};
    p.background_alt = {243, 244, 246, 255};
    p.panel_edge = {255, 255, 255, 255};
    p.border = {0, 0, 0, 24};
    p.text_strong = {27, 28, 30, 255};
    p.text = {91, 95, 102, 255};
    p.text_faint = {139, 144, 152, 255};
    p.accent = {14, 124, 126, 255};
    p.accent_soft = {2, 41, 42, 28};
    p.hover = {0, 0, 0, 10};
    p.pressed = {0, 0, 0, 22};
    p.divider = {0, 0, 0, 16};
    // Colour bytes may exceed alpha because the premultiplying was done in linear light: read as
    // sRGB, 165 decodes to about 0.376, which is 96/255, so this is white at alpha 96.
    p.highlight = {165, 165, 165, 96};
    p.tile_hover = {227, 227, 227, 196};
    p.surface = {255, 255, 255, 255};
    p.danger = {196, 43, 28, 255};
    p.success = {31, 138, 85, 255};
    p.shadow = {0, 0, 0, 18};
    return p;
}

BoxPalette dark_palette() {
    BoxPalette p;
    p.dark = true;
    p.background = {32, 33, 36, 255};
    p.background_alt = {43, 45, 49, 255};
    p.panel_edge = {102, 102, 102, 34};
    p.border = {86, 86, 86, 24};
    p.text_strong = {243, 244, 246, 255};
    p.text = {194, 198, 204, 255};
    p.text_faint = {142, 148, 156, 255};
    p.accent = {79, 216, 204, 255};
    p.accent_soft = {29, 92, 87, 40};
    p.hover = {71, 71, 71, 16};
    p.pressed = {93, 93, 93, 28};
    p.divider = {79, 79, 79, 20};
    p.highlight = {86, 86, 86, 24};
    p.tile_hover = {125, 125, 125, 52};
    p.surface = {44, 46, 50, 255};
    p.danger = {255, 153, 164, 255};
    p.success = {108, 207, 145, 255};
    p.shadow = {0, 0, 0, 48};
    return p;
}

dgui::Color box_color(const Rgba8& c) {
    return dgui::Color::linear_premultiplied(c.r, c.g, c.b, c.a);
}

Rgba8 scale_bytes(const Rgba8& c, float k) {
    auto s = [k](uint8_t v) {
        // Clamped before narrowing, which would otherwise wrap: 200 at k = 1.5 is 300 and gives
        // 255, not 44.
        return uint8_t(std::clamp(std::lround(double(v) * double(k)), 0L, 255L));
    };
    return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

}  // namespace doz::box
