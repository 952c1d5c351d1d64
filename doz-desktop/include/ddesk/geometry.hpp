#pragma once
// Plain geometry of the GUI layer: points, sizes and rectangles in logical points (floats)
// and in physical pixels (ints), with the one rounding between them. No toolkit types, so
// model code can use them.

#include <algorithm>
#include <climits>
#include <cmath>

namespace dgui {

struct Vec2 {
    float x = 0;
    float y = 0;
    friend bool operator==(const Vec2&, const Vec2&) = default;
};

// Width and height in logical points.
struct Size {
    float w = 0, h = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
    Vec2 center() const { return {(x0 + x1) * 0.5f, (y0 + y1) * 0.5f}; }
    bool contains(Vec2 p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
    Rect inset(float l, float t, float r, float b) const {
        return {x0 + l, y0 + t, x1 - r, y1 - b};
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct IPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const IPoint&, const IPoint&) = default;
};

// Left, top, width, height in physical pixels.
struct IRect {
    int x = 0, y = 0, w = 0, h = 0;

    // From the four edges. Sizes wrap modulo 2^32 like the edges, so right() and bottom()
    // give back exactly the edges made from, saturated ones included.
    static constexpr IRect from_edges(int left, int top, int right, int bottom) {
        return {left, top, int(unsigned(right) - unsigned(left)),
                int(unsigned(bottom) - unsigned(top))};
    }
    constexpr int right() const { return int(unsigned(x) + unsigned(w)); }
    constexpr int bottom() const { return int(unsigned(y) + unsigned(h)); }
    // Through right() and bottom(), so that a rectangle made from saturated edges compares
    // by those edges instead of overflowing.
    bool intersects(const IRect& o) const {
        return x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom();
    }
    bool contains(IPoint p) const {
        return p.x >= x && p.x < right() && p.y >= y && p.y < bottom();
    }
    friend bool operator==(const IRect&, const IRect&) = default;
};

// Points to pixels: `v` (points times the scale) rounded half away from zero into an int,
// saturating; not-a-number gives 0.
inline int round_px(double v) {
    if (std::isnan(v))
        return 0;
    double r = std::round(v);
    if (r <= double(INT_MIN))
        return INT_MIN;
    if (r >= double(INT_MAX))
        return INT_MAX;
    return int(r);
}

}  // namespace dgui
