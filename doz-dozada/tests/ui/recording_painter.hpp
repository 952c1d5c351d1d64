/*
 * Turns drawing calls into plain Shape values, so a test can run real painting code and then read
 * back what it asked for. The overrides append to one public vector, which keeps call order.
 * Nothing here empties that vector, so shapes from several draws pile up unless the test clears
 * it.
 */
#pragma once
// A Painter that keeps every call, for checking what the island's painters add.

#include <string>
#include <vector>

#include "ui/widgets/painter.hpp"

namespace doz::dozada::testing {

// The overrides fill this by position, so reordering the fields would silently swap values such as
// radius and width.
struct Shape {
    enum Kind { Line, Circle, CircleFilled, RectOutline, RectFilled, Polyline, Triangle };
    Kind kind;
    std::vector<Vec2> points;  // line: 2; circle: centre; rect: 2 corners; triangle: 3
    float radius = 0;          // circle radius or rect rounding
    float width = 0;           // 0 for fills
    bool closed = false;
    Color color;
};

class RecordingPainter final : public Painter {
  public:
    std::vector<Shape> shapes;

    void line(Vec2 a, Vec2 b, Color c, float w) override {
        shapes.push_back({Shape::Line, {a, b}, 0, w, false, c});
    }
    void circle(Vec2 center, float r, Color c, float w) override {
        shapes.push_back({Shape::Circle, {center}, r, w, false, c});
    }
    void circle_filled(Vec2 center, float r, Color c) override {
        shapes.push_back({Shape::CircleFilled, {center}, r, 0, false, c});
    }
    void rect(Rect r, float rounding, Color c, float w) override {
        // The two corners go in as (x0, y0) then (x1, y1), and the rounding takes the radius slot.
        shapes.push_back({Shape::RectOutline, {{r.x0, r.y0}, {r.x1, r.y1}}, rounding, w, false, c});
    }
    void rect_filled(Rect r, float rounding, Color c) override {
        shapes.push_back({Shape::RectFilled, {{r.x0, r.y0}, {r.x1, r.y1}}, rounding, 0, false, c});
    }
    void polyline(std::span<const Vec2> pts, Color c, float w, bool closed) override {
        // Copies the points, because a span does not own them and the caller's buffer may be gone
        // when the test looks.
        shapes.push_back({Shape::Polyline, {pts.begin(), pts.end()}, 0, w, closed, c});
    }
    void triangle_filled(Vec2 a, Vec2 b, Vec2 c, Color col) override {
        shapes.push_back({Shape::Triangle, {a, b, c}, 0, 0, false, col});
    }
};

}  // namespace doz::dozada::testing
