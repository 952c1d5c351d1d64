#pragma once
// The box's two colour records. Colours are the stored bytes: red, green, blue, alpha,
// premultiplied in linear light; box_color is the one place that turns them into the GUI
// layer's colours (the tile painter uses the bytes as they are). Which record applies
// follows the desktop's dark preference, asked by the caller.
//
// Pure; any thread.

#include <cstdint>

#include "ddesk/color.hpp"

namespace doz::box {

struct Rgba8 {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

struct BoxPalette {
    bool dark = false;
    Rgba8 background;
    Rgba8 background_alt;
    Rgba8 panel_edge;
    Rgba8 border;
    Rgba8 text_strong;
    Rgba8 text;
    Rgba8 text_faint;
    Rgba8 accent;
    Rgba8 accent_soft;
    Rgba8 hover;
    Rgba8 pressed;
    Rgba8 divider;
    Rgba8 highlight;
    Rgba8 tile_hover;
    Rgba8 surface;
    Rgba8 danger;
    Rgba8 success;
    Rgba8 shadow;
    friend bool operator==(const BoxPalette&, const BoxPalette&) = default;
};

BoxPalette light_palette();
BoxPalette dark_palette();
inline BoxPalette box_palette(bool dark) {
    return dark ? dark_palette() : light_palette();
}

// A stored colour as the GUI layer's colour.
dgui::Color box_color(const Rgba8& c);
// Each of the four stored bytes times `k`, rounded to nearest, clamped to 0..255.
Rgba8 scale_bytes(const Rgba8& c, float k);

}  // namespace doz::box
