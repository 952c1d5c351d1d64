/*
 * Paints the tile in software into a zeroed RGBA buffer: paint_tile clamps its input, takes the
 * geometry from tile_layout, lays down the background square, the icon and, when open, the bar,
 * then swaps red and blue for the display. The order matters, since the background overwrites
 * pixels while the icon and the bar blend onto what is there. The buffer holds premultiplied
 * colour throughout, but the icon sampled into it is straight-alpha. One coverage function shapes
 * the corners of the square, the bar and the icon. Apart from the icon, built once, nothing is
 * kept between calls.
 */
#include "tile/tile_paint.hpp"

#include "layout/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace doz::box {

namespace {

// Drops the fraction instead of rounding, so 86.75 becomes 86. The clamp comes first because a
// value outside 0 to 255 has no defined conversion to a byte.
uint8_t to_byte(double v) {
    return uint8_t(std::clamp(v, 0.0, 255.0));
}

// Coverage of the pixel centre (cx, cy) by a rounded rectangle; 0 outside.
double rounded_coverage(double cx, double cy, double left, double top, double right, double bottom,
                        double r) {
    // The straight sides are hard: a centre on or inside them counts fully, one outside not at
    // all. Partial values come from the corners alone.
    if (cx < left || cx > right || cy < top || cy > bottom)
        return 0;
    // dx and dy say how far the centre lies beyond the corner circle's centre on each axis, 0 in
    // the middle band. With r = 14 at the icon's top left, pixel (3, 4) has its centre at (3.5,
    // 4.5), so dx = 10.5, dy = 9.5, the distance is about 14.16 and the coverage 14 - 14.16 + 0.5
    // = 0.34.
    double dx = cx < left + r ? left + r - cx : (cx > right - r ? cx - (right - r) : 0);
    double dy = cy < top + r ? top + r - cy : (cy > bottom - r ? cy - (bottom - r) : 0);
    if (dx > 0 && dy > 0)
        return std::clamp(r - std::sqrt(dx * dx + dy * dy) + 0.5, 0.0, 1.0);
    return 1;
}

std::array<uint8_t, kIconSide * kIconSide * 4> make_icon() {
    std::array<uint8_t, kIconSide * kIconSide * 4> px{};
    const uint8_t violet[3] = {124, 77, 230};
    // The upper bounds are exclusive, so a span of 12 to 52 is 40 pixels wide.
    auto in = [](int x, int y, int x0, int y0, int x1, int y1) {
        return x >= x0 && x < x1 && y >= y0 && y < y1;
    };
    for (int y = 0; y < kIconSide; ++y)
        for (int x = 0; x < kIconSide; ++x) {
            uint8_t* p = &px[(size_t(y) * kIconSide + size_t(x)) * 4];
            double k = rounded_coverage(x + 0.5, y + 0.5, 0, 0, kIconSide, kIconSide, 14);
            // A skipped pixel keeps the zeros of the array, fully transparent.
            if (k <= 0)
                continue;
            bool lid = in(x, y, 12, 16, 52, 26);
            // The body starts two rows below the lid's end at 26, which leaves a violet line
            // between them, and the cut-out shows violet as well.
            bool body = in(x, y, 16, 28, 48, 52) && !in(x, y, 26, 34, 38, 38);
            const uint8_t white[3] = {255, 255, 255};
            const uint8_t* c = lid || body ? white : violet;
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            // Coverage goes into alpha alone and the colour stays unscaled, which is what straight
            // alpha means; draw_icon multiplies it in later.
            p[3] = to_byte(255.0 * k);
        }
    return px;
}

// A view over the caller's vector: it owns nothing, and at() checks no bounds, so the loops clip
// to w and h before they call it.
struct Buffer {
    int w, h;
    std::vector<uint8_t>& rgba;
    uint8_t* at(int x, int y) { return &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4]; }
};

// Stores premultiplied colour without reading what was there, so it has to run before anything
// that blends. Red 200 at alpha 128 and coverage 0.5 is stored as 50, with alpha 64.
void fill_rounded(Buffer& buf, double left, double top, double right, double bottom, double r,
                  Rgba8 c) {
    const double f = c.a / 255.0;
    int x0 = std::max(0, int(std::floor(left))), x1 = std::min(buf.w, int(std::ceil(right)) + 1);
    int y0 = std::max(0, int(std::floor(top))), y1 = std::min(buf.h, int(std::ceil(bottom)) + 1);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            double k = rounded_coverage(x + 0.5, y + 0.5, left, top, right, bottom, r);
            if (k <= 0)
                continue;
            uint8_t* p = buf.at(x, y);
            p[0] = to_byte(c.r * f * k);
            p[1] = to_byte(c.g * f * k);
            p[2] = to_byte(c.b * f * k);
            p[3] = to_byte(255.0 * f * k);
        }
}

void draw_icon(Buffer& buf, const TileLayout& l) {
    const auto& icon = box_icon_rgba();
    const int s = l.icon_size;
    auto axis = [s](int i, int& a0, int& a1, double& fa) {
        // Maps the centre of target pixel i to a source position. For s = 24, i = 0 gives 0.83, a
        // blend of columns 0 and 1 with weight 0.83 on the second. When the icon is enlarged the
        // first position is negative; the clamps then repeat the edge pixel instead of reading
        // before the array.
        double sa = (i + 0.5) * kIconSide / s - 0.5;
        a0 = std::max(0, int(std::floor(sa)));
        a1 = std::min(a0 + 1, kIconSide - 1);
        fa = std::clamp(sa - a0, 0.0, 1.0);
    };
    for (int row = 0; row < s; ++row) {
        // On a tile smaller than the icon, icon_y and icon_x are negative, and the overhang is
        // skipped here and in the column loop.
        int y = l.icon_y + row;
        if (y < 0 || y >= buf.h)
            continue;
        int y0, y1;
        double fy;
        axis(row, y0, y1, fy);
        for (int col = 0; col < s; ++col) {
            int x = l.icon_x + col;
            if (x < 0 || x >= buf.w)
                continue;
            int x0, x1;
            double fx;
            axis(col, x0, x1, fx);
            auto src = [&](int sx, int sy, int ch) {
                return double(icon[(size_t(sy) * kIconSide + size_t(sx)) * 4 + size_t(ch)]);
            };
            double v[4];
            // Bilinear mix of the four neighbouring source pixels; the four weights add up to 1.
            for (int ch = 0; ch < 4; ++ch)
                v[ch] = src(x0, y0, ch) * (1 - fx) * (1 - fy) + src(x1, y0, ch) * fx * (1 - fy) +
                        src(x0, y1, ch) * (1 - fx) * fy + src(x1, y1, ch) * fx * fy;
            double p = v[3] / 255.0;
            if (p == 0)
                continue;
            uint8_t* d = buf.at(x, y);
            // Source-over with a straight source on a premultiplied target: the new colour is
            // multiplied by its alpha p, the old one is scaled by 1 - p alone because its alpha is
            // already in it.
            for (int ch = 0; ch < 3; ++ch)
                d[ch] = to_byte(d[ch] * (1 - p) + v[ch] * p);
            d[3] = to_byte(v[3] + d[3] * (1 - p));
        }
    }
}

void draw_bar(Buffer& buf, const TileLayout& l, Rgba8 accent) {
    const double left = buf.w / 2.0 - l.bar_w / 2.0, right = buf.w / 2.0 + l.bar_w / 2.0;
    // The bar's lower edge is the square's lower edge, not the bitmap's, so it stays inside the
    // margin.
    const double bottom = l.top + l.side, top = bottom - l.bar_h;
    const double r = std::min(l.bar_h / 2.0, l.bar_w / 2.0);
    int x0 = std::max(0, int(std::floor(left))), x1 = std::min(buf.w, int(std::ceil(right)) + 1);
    int y0 = std::max(0, int(std::floor(top))), y1 = std::min(buf.h, int(std::ceil(bottom)) + 1);
    // The accent's own alpha is ignored: the bar is opaque where fully covered, and k alone
    // softens its ends.
    const double c[4] = {double(accent.r), double(accent.g), double(accent.b), 255.0};
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            double k = rounded_coverage(x + 0.5, y + 0.5, left, top, right, bottom, r);
            if (k <= 0)
                continue;
            uint8_t* d = buf.at(x, y);
            for (int ch = 0; ch < 4; ++ch)
                d[ch] = to_byte(c[ch] * k + d[ch] * (1 - k));
        }
}

}  // namespace

const std::array<uint8_t, kIconSide * kIconSide * 4>& box_icon_rgba() {
    // Built on the first call; the language makes that initialisation run once even when threads
    // race for it, and the reference stays valid until the program ends.
    static const auto icon = make_icon();
    return icon;
}

dgui::IRect tile_pixel_rect(const dgui::Rect& p, float scale) {
    dgui::IRect r{0, 0, 1, 1};
    r.x = round_px(double(p.x0) * scale);
    r.y = round_px(double(p.y0) * scale);
    // The size comes from the unrounded difference, so it does not depend on where the tile
    // stands. From 1 to 2 points at scale 1.5, w is 1.5 rounded to 2, while the rounded edges 2
    // and 3 would give 1.
    r.w = std::clamp(round_px((double(p.x1) - p.x0) * scale), 1, kTileMaxPixels);
    r.h = std::clamp(round_px((double(p.y1) - p.y0) * scale), 1, kTileMaxPixels);
    return r;
}

// Centres a square in the bitmap, as large as the shorter side less both margins. A 60 × 40 tile
// at scale 1 gets margin 1, side 38, left 11, top 1, radius 8 (0.28 × 38 is 10.64) and a 24 pixel
// icon at (18, 8).
TileLayout tile_layout(int w, int h, float scale) {
    TileLayout l;
    l.margin = std::max(round_px(scale), 1);
    l.side = float(std::max(std::min(w - 2 * l.margin, h - 2 * l.margin), 1));
    const float half = l.side / 2;
    l.left = w / 2.0f - half;
    l.top = h / 2.0f - half;
    // Half the side is the upper limit for the radius, as larger corner circles would overlap.
    l.radius = std::min({0.28f * l.side, 8.0f * scale, half});
    l.icon_size = std::max(round_px(24.0 * scale), 1);
    l.icon_x = round_px(w / 2.0 - l.icon_size / 2.0);
    l.icon_y = round_px(h / 2.0 - l.icon_size / 2.0);
    l.bar_w = std::max(round_px(10.0 * scale), 4);
    l.bar_h = std::max(round_px(2.5 * scale), 2);
    return l;
}

Rgba8 TileBitmap::rgba(int x, int y) const {
    const uint8_t* p = &bgra[(size_t(y) * size_t(w) + size_t(x)) * 4];
    return {p[2], p[1], p[0], p[3]};
}

TileBitmap paint_tile(int w, int h, float scale, bool open, bool hover, const BoxPalette& pal) {
    // Clamped before the allocation, which is therefore at most 512 × 512 × 4 bytes.
    w = std::clamp(w, 1, kTileMaxPixels);
    h = std::clamp(h, 1, kTileMaxPixels);
    // A scale beyond what a tile of at most 512 px can show is of no use either.
    if (!std::isfinite(scale) || scale < 0)
        scale = 1;
    // This also bounds draw_icon's loops, whose icon size grows with the scale and not with the
    // tile.
    scale = std::min(scale, float(kTileMaxPixels));
    const TileLayout l = tile_layout(w, h, scale);

    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4, 0);
    Buffer buf{w, h, rgba};
    // Idle is white at alpha 1, all but invisible, so the whole square stays clickable.
    const Rgba8 bg = open ? pal.accent_soft : hover ? pal.tile_hover : Rgba8{13, 13, 13, 1};
    if (bg.a != 0)
        fill_rounded(buf, l.left, l.top, l.left + l.side, l.top + l.side, l.radius, bg);
    draw_icon(buf, l);
    if (open)
        draw_bar(buf, l, pal.accent);

    // The vector is moved, not copied, so buf refers to an emptied vector from here on and must
    // not be drawn to.
    TileBitmap out{w, h, std::move(rgba)};
    for (size_t i = 0; i + 3 < out.bgra.size(); i += 4)
        std::swap(out.bgra[i], out.bgra[i + 2]);
    return out;
}

// The start value 2 matches neither state, so the answer is no until record() has run once.
bool TilePaintState::current(bool open, bool hover, int w, int h) const {
    return last_active != 2 && last_active == (open ? 1 : 0) && last_hover == hover &&
           last_w == w && last_h == h;
}

void TilePaintState::record(bool open, bool hover, int w, int h) {
    last_active = open ? 1 : 0;
    last_hover = hover;
    last_w = w;
    last_h = h;
}

}  // namespace doz::box
