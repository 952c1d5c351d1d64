#pragma once
// The tile's pixels, computed in software: a rounded square in the state's colour, the
// box icon over it and, while the panel is open, the open bar along the square's bottom.
// The window module hands the buffer to the display.
//
// Pure functions; any thread.

#include <array>
#include <cstdint>
#include <vector>

#include "ddesk/geometry.hpp"
#include "look/palette.hpp"

namespace doz::box {

// The tile never grows beyond this many pixels a side, whatever scale it is given.
inline constexpr int kTileMaxPixels = 512;
inline constexpr int kIconSide = 64;

// The built-in icon: 64 × 64, straight-alpha RGBA rows top to bottom.
const std::array<uint8_t, kIconSide * kIconSide * 4>& box_icon_rgba();

// The tile window's rectangle in physical pixels for a rectangle in points: rounded half
// away from zero, saturating, not-a-number as 0; width and height in [1, 512].
dgui::IRect tile_pixel_rect(const dgui::Rect& p, float scale);

// Where the paint puts things on a w × h tile at `scale` (pixels; fractions kept).
struct TileLayout {
    int margin = 1;
    float side = 1, left = 0, top = 0, radius = 0;
    int icon_size = 1, icon_x = 0, icon_y = 0;
    int bar_w = 4, bar_h = 2;
};
TileLayout tile_layout(int w, int h, float scale);

enum class TileLook : uint8_t { idle, hover, open };

// A premultiplied buffer, 4 bytes a pixel in the order blue, green, red, alpha, rows top
// to bottom.
struct TileBitmap {
    int w = 0, h = 0;
    std::vector<uint8_t> bgra;
    // The pixel at (x, y) as red, green, blue, alpha.
    Rgba8 rgba(int x, int y) const;
};

// Paints a w × h tile (each side clamped to [1, 512]). `open` wins over `hover`.
TileBitmap paint_tile(int w, int h, float scale, bool open, bool hover, const BoxPalette& pal);

// Whether a tile needs a new bitmap: only a change of the open or hover state or of the
// size does (moves and hide/show do not).
struct TilePaintState {
    uint8_t last_active = 2;  // 0 closed, 1 open, 2 nothing painted yet
    bool last_hover = false;
    int last_w = 0, last_h = 0;

    bool current(bool open, bool hover, int w, int h) const;
    void record(bool open, bool hover, int w, int h);
};

}  // namespace doz::box
