/*
 * Draws the program's shapes, images and text through an ImGui draw list, converting points and
 * colours on the way. Calls append to the list, so later ones paint over earlier ones. The text
 * methods differ only in how they turn an anchor and the measured size into the top-left corner
 * that draw_text takes.
 */
#include "dgui/painter.hpp"

#include <vector>

#include "dgui/fonts.hpp"

namespace dgui {
namespace {

ImVec2 im_point(Vec2 v) {
    return {v.x, v.y};
}

// The points as the draw list takes them. Vec2 and ImVec2 are both two packed floats, but
// copying keeps this independent of it.
class ImPoints {
  public:
    explicit ImPoints(std::span<const Vec2> points) {
        // Up to 32 points stay in the object itself; from 33 on they go to the heap.
        if (points.size() > std::size(small_)) {
            big_.resize(points.size());
            pts_ = big_.data();
        }
        for (size_t i = 0; i < points.size(); ++i)
            pts_[i] = im_point(points[i]);
    }
    // pts_ may point into this object's own small_, so a member-wise copy would point into the
    // source object.
    ImPoints(const ImPoints&) = delete;
    ImPoints& operator=(const ImPoints&) = delete;
    const ImVec2* data() const { return pts_; }

  private:
    ImVec2 small_[32];
    std::vector<ImVec2> big_;
    ImVec2* pts_ = small_;
};

}  // namespace

void DrawListPainter::line(Vec2 a, Vec2 b, Color color, float width) {
    list_->AddLine(im_point(a), im_point(b), color.to_u32(), width);
}

void DrawListPainter::circle(Vec2 center, float radius, Color color, float width) {
    // A segment count of 0 lets ImGui choose one from the radius.
    list_->AddCircle(im_point(center), radius, color.to_u32(), 0, width);
}

void DrawListPainter::circle_filled(Vec2 center, float radius, Color color) {
    list_->AddCircleFilled(im_point(center), radius, color.to_u32(), 0);
}

void DrawListPainter::rect(Rect r, float rounding, Color color, float width) {
    // With flags 0, a rounding above zero applies to all four corners.
    list_->AddRect({r.x0, r.y0}, {r.x1, r.y1}, color.to_u32(), rounding, 0, width);
}

void DrawListPainter::rect_filled(Rect r, float rounding, Color color) {
    list_->AddRectFilled({r.x0, r.y0}, {r.x1, r.y1}, color.to_u32(), rounding, 0);
}

void DrawListPainter::polyline(std::span<const Vec2> points, Color color, float width,
                               bool closed) {
    // A line needs two points; fewer draw nothing.
    if (points.size() < 2)
        return;
    const ImPoints pts(points);
    list_->AddPolyline(pts.data(), int(points.size()), color.to_u32(),
                       closed ? ImDrawFlags_Closed : ImDrawFlags_None, width);
}

void DrawListPainter::convex_filled(std::span<const Vec2> points, Color color) {
    // Fewer than three points enclose no area. The outline must be convex, since ImGui fills it as
    // a fan of triangles from one corner.
    if (points.size() < 3)
        return;
    const ImPoints pts(points);
    list_->AddConvexPolyFilled(pts.data(), int(points.size()), color.to_u32());
}

void DrawListPainter::push_clip(const Rect& r) {
    // true intersects with the clip already in force, so a nested clip can only narrow it. Each
    // push needs its own pop_clip.
    list_->PushClipRect({r.x0, r.y0}, {r.x1, r.y1}, true);
}

void DrawListPainter::pop_clip() {
    list_->PopClipRect();
}

void DrawListPainter::image(uint64_t texture, const Rect& r) {
    // The list records only the texture id, so the texture must live until the list is rendered.
    list_->AddImage(reinterpret_cast<ImTextureID>(uintptr_t(texture)), {r.x0, r.y0}, {r.x1, r.y1});
}

void DrawListPainter::triangle_filled(Vec2 a, Vec2 b, Vec2 c, Color color) {
    list_->AddTriangleFilled(im_point(a), im_point(b), im_point(c), color.to_u32());
}

void DrawListPainter::text_at(Vec2 top_left, float em, Color color, std::string_view text) {
    draw_text(list_, top_left, em, color, text);
}

void DrawListPainter::text_centered(Vec2 center, float em, Color color, std::string_view text) {
    Vec2 s = measure_text(text, em);
    // Half the size is taken off each way: a 40 by 16 text centred on (100, 50) starts at (80,
    // 42).
    draw_text(list_, {center.x - s.x * 0.5f, center.y - s.y * 0.5f}, em, color, text);
}

void DrawListPainter::text_left_middle(Vec2 p, float em, Color color, std::string_view text) {
    Vec2 s = measure_text(text, em);
    // p is the middle of the text's left edge, so only y shifts.
    draw_text(list_, {p.x, p.y - s.y * 0.5f}, em, color, text);
}

void DrawListPainter::text_right_middle(Vec2 p, float em, Color color, std::string_view text) {
    Vec2 s = measure_text(text, em);
    // p is the middle of the right edge, so x moves back by the full width.
    draw_text(list_, {p.x - s.x, p.y - s.y * 0.5f}, em, color, text);
}

// From the edges' sums, not the centre: the float rounding, and so the pixels, can differ
// from text_centered's.
void DrawListPainter::text_centered_in(const Rect& r, float em, Color color,
                                       std::string_view text) {
    Vec2 s = measure_text(text, em);
    // For edges 10 and 110 and a text 40 wide, x is (120 - 40) / 2 = 40. Text wider than the
    // rectangle sticks out equally on both sides.
    draw_text(list_, {(r.x0 + r.x1 - s.x) / 2, (r.y0 + r.y1 - s.y) / 2}, em, color, text);
}

}  // namespace dgui
