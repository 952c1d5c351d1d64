/*
 * Builds outlines, fills and bars from rectangles, and shortens texts by measuring them. A rounded
 * rectangle is filled by the painter but outlined from its own list of points, with the radius
 * clamped alike in both. The ellipsize functions share one binary search and differ in the test
 * they hand it: a width or a line count, measured by the caller's function or by dgui.
 */
#include "ui/widgets/shapes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "dgui/fonts.hpp"

namespace doz::dozada {
namespace {

constexpr std::string_view kEllipsis = "…";

// Byte offsets where each UTF-8 scalar starts, plus the end.
std::vector<size_t> char_starts(std::string_view text) {
    std::vector<size_t> starts;
    // Bytes of the form 10xxxxxx continue a character. "aé" is three bytes and gives the offsets
    // 0, 1 and the end, 3.
    for (size_t i = 0; i < text.size(); ++i)
        if ((uint8_t(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    starts.push_back(text.size());
    return starts;
}

}  // namespace

std::vector<Vec2> rounded_rect_outline(Rect rc, float radius) {
    float w = rc.x1 - rc.x0, h = rc.y1 - rc.y0;
    std::vector<Vec2> pts;
    // Written as a negation so that a NaN side is refused too.
    if (!(w > 0) || !(h > 0))
        return pts;
    float r = std::min(h * 0.5f, std::min(w * 0.5f, std::max(radius, 0.0f)));
    if (r <= 0.5f) {
        pts = {{rc.x0, rc.y0}, {rc.x1, rc.y0}, {rc.x1, rc.y1}, {rc.x0, rc.y1}};
        return pts;
    }
    constexpr float pi = std::numbers::pi_v<float>;
    // With y pointing down, pi is left and 1.5 pi is up. The straight edges need no points: they
    // arise where one arc's end is joined to the next arc's start.
    const struct {
        Vec2 c;
        float a0;
    } arcs[] = {{{rc.x0 + r, rc.y0 + r}, pi},
                {{rc.x1 - r, rc.y0 + r}, 1.5f * pi},
                {{rc.x1 - r, rc.y1 - r}, 0.0f},
                {{rc.x0 + r, rc.y1 - r}, 0.5f * pi}};
    pts.reserve(4 * kArcPoints);
    for (const auto& arc : arcs)
        for (int i = 0; i < kArcPoints; ++i) {
            // Dividing by 20 rather than 21 puts a point on both ends of the arc, in steps of 4.5
            // degrees.
            float th = arc.a0 + (float(i) / float(kArcPoints - 1)) * (pi / 2.0f);
            pts.push_back({arc.c.x + r * std::cos(th), arc.c.y + r * std::sin(th)});
        }
    return pts;
}

void paint_rounded_rect(Painter& painter, Rect rc, float radius, Color fill, Stroke stroke) {
    float w = rc.x1 - rc.x0, h = rc.y1 - rc.y0;
    if (!(w > 0) || !(h > 0))
        return;
    float r = std::min(h * 0.5f, std::min(w * 0.5f, std::max(radius, 0.0f)));
    if (fill.a != 0)
        painter.rect_filled(rc, r, fill);
    if (stroke.color.a != 0 && stroke.width > 0) {
        std::vector<Vec2> pts = rounded_rect_outline(rc, radius);
        painter.polyline(pts, stroke.color, stroke.width, true);
    }
}

void draw_progress_bar(Painter& painter, Rect rc, float fraction, Color fill, Color track) {
    float w = rc.x1 - rc.x0, h = rc.y1 - rc.y0;
    float rounding = h * 0.5f;
    if (w > 0 && h > 0)
        painter.rect_filled(rc, rounding, track);
    // NaN would pass through min and max unchanged, so it is tested first.
    float frac = std::isnan(fraction) ? 0.0f : std::min(std::max(fraction, 0.0f), 1.0f);
    float f = std::max(frac * w, 0.0f);
    if (f > 1.0f && h > 0)
        painter.rect_filled({rc.x0, rc.y0, rc.x0 + f, rc.y0 + h}, rounding, fill);
}

namespace {

// The whole text when it fits, else its longest prefix that fits with "…" ("…" alone when
// none does): a binary search over the character count.
template <class Fits>
std::string ellipsize_while(std::string_view text, const Fits& fits) {
    if (fits(text))
        return std::string(text);
    std::vector<size_t> starts = char_starts(text);
    size_t n = starts.size() - 1;
    // Assumes that when a prefix fits, shorter ones do too. For "Hello" with room for three
    // characters and "…", mid 3 fits, mid 4 doesn't, and the result is "Hel…".
    size_t lo = 0, hi = n;
    std::string candidate;
    while (lo < hi) {
        // Rounded up so that lo = mid makes progress; with lo 0 and hi 1, rounding down would
        // repeat mid 0 forever.
        size_t mid = (lo + hi + 1) / 2;
        candidate.assign(text.substr(0, starts[mid]));
        candidate += kEllipsis;
        if (fits(candidate))
            lo = mid;
        else
            hi = mid - 1;
    }
    std::string out(text.substr(0, starts[lo]));
    out += kEllipsis;
    return out;
}

}  // namespace

std::string ellipsize_to_width(std::string_view text, float max_width, const TextWidth& width) {
    if (max_width <= 0)
        return {};
    return ellipsize_while(text, [&](std::string_view s) { return width(s) <= max_width; });
}

std::string ellipsize_to_lines(std::string_view text, int max_lines, const TextLines& lines) {
    if (max_lines <= 0)
        return {};
    return ellipsize_while(text, [&](std::string_view s) { return lines(s) <= max_lines; });
}

std::string ellipsize_to_lines(std::string_view text, float em, float wrap_width, int max_lines) {
    const float line = dgui::measure_text_wrapped("Ag", em, 0).y;
    return ellipsize_to_lines(text, max_lines, [&](std::string_view s) {
        // Rounding absorbs small measuring differences: 47.8 over a line of 16 is 3 lines. A line
        // height of 0 counts as one line, so nothing is cut.
        return line > 0 ? int(std::lround(dgui::measure_text_wrapped(s, em, wrap_width).y / line))
                        : 1;
    });
}

std::string ellipsize_to_width(std::string_view text, float em, float max_width) {
    return ellipsize_to_width(text, max_width,
                              [em](std::string_view s) { return dgui::measure_text(s, em).x; });
}

}  // namespace doz::dozada
