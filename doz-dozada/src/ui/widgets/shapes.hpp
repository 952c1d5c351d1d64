#pragma once
// Shared drawing routines of the capsule and the panel: rounded rectangles with an outline
// of their own polygon, two-colour progress bars and cutting a text to a width with "…".
// Stateless; GUI thread.

#include <functional>
#include <string>
#include <string_view>

#include "ui/widgets/painter.hpp"

namespace doz::dozada {

struct Stroke {
    float width = 0;
    Color color = Color::rgba(0, 0, 0, 0);
};

// Points per quarter arc of the outline.
inline constexpr int kArcPoints = 21;

// The outline polygon: the four corners when the radius (clamped to half of each side, at
// least 0) is at most 0.5, else four quarter arcs of 21 points from the left edge over the
// top, clockwise on screen. Empty for an empty rectangle.
std::vector<Vec2> rounded_rect_outline(Rect r, float radius);

// A filled rounded rectangle (fill alpha > 0) and/or its outline path (stroke alpha > 0 and
// width > 0); nothing for an empty rectangle.
void paint_rounded_rect(Painter& painter, Rect r, float radius, Color fill, Stroke stroke);

// The track over the whole bar, then the filled part (fraction clamped to 0..1, NaN as 0)
// when it is wider than one point; both rounded by half the height.
void draw_progress_bar(Painter& painter, Rect r, float fraction, Color fill, Color track);

// Width of a text on one line, in points.
using TextWidth = std::function<float(std::string_view)>;

// The whole text when it fits `max_width`, else its longest prefix of whole characters that
// fits together with "…" ("…" alone when none does); empty when max_width <= 0. Binary
// search over the character count.
std::string ellipsize_to_width(std::string_view text, float max_width, const TextWidth& width);
// The same measured in the proportional font at `em` points.
std::string ellipsize_to_width(std::string_view text, float em, float max_width);

// Number of lines a text takes when wrapped.
using TextLines = std::function<int(std::string_view)>;

// The same cut for wrapped text: the whole text when it takes at most `max_lines` lines,
// else its longest prefix that does together with "…"; empty when max_lines <= 0.
std::string ellipsize_to_lines(std::string_view text, int max_lines, const TextLines& lines);
// The same wrapped at `wrap_width` in the proportional font at `em` points.
std::string ellipsize_to_lines(std::string_view text, float em, float wrap_width, int max_lines);

}  // namespace doz::dozada
