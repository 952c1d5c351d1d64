#pragma once
// The shapes the programs' painters add, behind a small interface: windows paint into an
// ImGui draw list, tests record the calls. Coordinates are points; colours are straight.

#include <imgui.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "ddesk/color.hpp"
#include "ddesk/geometry.hpp"

namespace dgui {

class Painter {
  public:
    virtual ~Painter() = default;
    virtual void line(Vec2 a, Vec2 b, Color color, float width) = 0;
    // Outline only.
    virtual void circle(Vec2 center, float radius, Color color, float width) = 0;
    virtual void circle_filled(Vec2 center, float radius, Color color) = 0;
    // Outline only, one radius for all corners.
    virtual void rect(Rect r, float rounding, Color color, float width) = 0;
    virtual void rect_filled(Rect r, float rounding, Color color) = 0;
    // An open or closed path, stroked centred on the points, no fill.
    virtual void polyline(std::span<const Vec2> points, Color color, float width, bool closed) = 0;
    virtual void triangle_filled(Vec2 a, Vec2 b, Vec2 c, Color color) = 0;
};

// Paints into one ImGui draw list (its layer and clip rectangle apply). GUI thread.
class DrawListPainter final : public Painter {
  public:
    explicit DrawListPainter(ImDrawList* list) : list_(list) {}
    void line(Vec2 a, Vec2 b, Color color, float width) override;
    void circle(Vec2 center, float radius, Color color, float width) override;
    void circle_filled(Vec2 center, float radius, Color color) override;
    void rect(Rect r, float rounding, Color color, float width) override;
    void rect_filled(Rect r, float rounding, Color color) override;
    void polyline(std::span<const Vec2> points, Color color, float width, bool closed) override;
    void triangle_filled(Vec2 a, Vec2 b, Vec2 c, Color color) override;

    // One line of text in the proportional font at `em`, placed by its top-left, its
    // centre, its left or right end's middle, or centred in `r`.
    void text_at(Vec2 top_left, float em, Color color, std::string_view text);
    void text_centered(Vec2 center, float em, Color color, std::string_view text);
    void text_left_middle(Vec2 p, float em, Color color, std::string_view text);
    void text_right_middle(Vec2 p, float em, Color color, std::string_view text);
    void text_centered_in(const Rect& r, float em, Color color, std::string_view text);

    // Clips what follows to `r` within the current clip, until the matching pop_clip.
    void push_clip(const Rect& r);
    void pop_clip();
    // The whole texture stretched over `r`.
    void image(uint64_t texture, const Rect& r);
    void convex_filled(std::span<const Vec2> points, Color color);

  private:
    ImDrawList* list_;
};

}  // namespace dgui
