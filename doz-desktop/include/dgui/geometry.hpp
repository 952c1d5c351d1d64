#pragma once
// Plain geometry of the GUI layer: points and rectangles in logical points (floats) and in
// physical pixels (ints). No toolkit types, so model code can use them.

#include <algorithm>

namespace dgui {

struct Vec2 {
    float x = 0;
    float y = 0;
    friend bool operator==(const Vec2&, const Vec2&) = default;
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

    bool intersects(const IRect& o) const {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
    bool contains(IPoint p) const { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
    friend bool operator==(const IRect&, const IRect&) = default;
};

}  // namespace dgui
