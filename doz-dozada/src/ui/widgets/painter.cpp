/*
 * Forwards each painter call to an ImGui draw list, turning points into ImVec2 and colours into
 * packed 32-bit values, while widths and roundings pass through unchanged. Shapes are appended in
 * call order, so a later one covers an earlier one.
 */
#include "ui/widgets/painter.hpp"

#include <vector>

namespace doz::dozada {
namespace {

ImVec2 im(Vec2 v) {
    return {v.x, v.y};
}

}  // namespace

void DrawListPainter::line(Vec2 a, Vec2 b, Color color, float width) {
    list_->AddLine(im(a), im(b), color.to_u32(), width);
}

void DrawListPainter::circle(Vec2 center, float radius, Color color, float width) {
    // Zero segments lets ImGui pick the count from the radius.
    list_->AddCircle(im(center), radius, color.to_u32(), 0, width);
}

void DrawListPainter::circle_filled(Vec2 center, float radius, Color color) {
    list_->AddCircleFilled(im(center), radius, color.to_u32(), 0);
}

void DrawListPainter::rect(Rect r, float rounding, Color color, float width) {
    list_->AddRect({r.x0, r.y0}, {r.x1, r.y1}, color.to_u32(), rounding, 0, width);
}

void DrawListPainter::rect_filled(Rect r, float rounding, Color color) {
    list_->AddRectFilled({r.x0, r.y0}, {r.x1, r.y1}, color.to_u32(), rounding, 0);
}

void DrawListPainter::polyline(std::span<const Vec2> points, Color color, float width,
                               bool closed) {
    if (points.size() < 2)
        return;
    // Vec2 and ImVec2 are both two packed floats, but copying keeps this independent of it.
    ImVec2 small[32];
    std::vector<ImVec2> big;
    ImVec2* pts = small;
    // Up to 32 points stay on the stack; the 84 of a rounded outline (4 arcs of 21) need the heap.
    if (points.size() > std::size(small)) {
        big.resize(points.size());
        pts = big.data();
    }
    for (size_t i = 0; i < points.size(); ++i)
        pts[i] = im(points[i]);
    // The closed flag joins the last point to the first, so callers don't repeat it.
    list_->AddPolyline(pts, int(points.size()), color.to_u32(),
                       closed ? ImDrawFlags_Closed : ImDrawFlags_None, width);
}

void DrawListPainter::triangle_filled(Vec2 a, Vec2 b, Vec2 c, Color color) {
    list_->AddTriangleFilled(im(a), im(b), im(c), color.to_u32());
}

}  // namespace doz::dozada
