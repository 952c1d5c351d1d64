/*
 * Paints the panel's small icons from strokes and simple fills, in coordinates relative to the
 * icon's centre so that one description serves every size. paint_icon maps those coordinates to
 * the screen through a few local helpers and runs the single case for the requested kind.
 * icon_for_source chooses the kind that stands for an inbox source. Neither function keeps state
 * between calls.
 */
#include "ui/widgets/icons.hpp"

#include <array>
#include <cmath>
#include <numbers>

namespace doz::dozada {

// s is the full side of the icon, so coordinates from -1 to 1 span it, with y growing downward.
// The stroke width is used as given and does not scale with s. The backdrop matters only to the
// kind that has one shape in front of another.
void paint_icon(Painter& pt, float cx, float cy, float s, IconKind kind, Color color, float width,
                std::optional<Color> backdrop) {
    const float h = s * 0.5f;
    // With cx = 100 and s = 20, h is 10 and an a of -0.5 lands at x = 95.
    auto P = [&](float a, float b) { return Vec2{cx + a * h, cy + b * h}; };
    auto line = [&](float a0, float b0, float a1, float b1) {
        pt.line(P(a0, b0), P(a1, b1), color, width);
    };
    // The radius is in icon units like the positions, so it is scaled here.
    auto circle = [&](float a, float b, float r) { pt.circle(P(a, b), r * h, color, width); };
    // Only the corners are scaled; the rounding is passed on unchanged. Cases that want it to grow
    // with the icon multiply it by h themselves, while a plain 2.0f stays the same at every size.
    auto rect = [&](float a0, float b0, float a1, float b1, float rounding) {
        Vec2 p0 = P(a0, b0), p1 = P(a1, b1);
        pt.rect({p0.x, p0.y, p1.x, p1.y}, rounding, color, width);
    };
    // Takes its own colour, because a fill may have to match the backdrop instead of the icon.
    auto rect_filled = [&](float a0, float b0, float a1, float b1, float rounding, Color c) {
        Vec2 p0 = P(a0, b0), p1 = P(a1, b1);
        pt.rect_filled({p0.x, p0.y, p1.x, p1.y}, rounding, c);
    };
    auto tri = [&](float a0, float b0, float a1, float b1, float a2, float b2) {
        pt.triangle_filled(P(a0, b0), P(a1, b1), P(a2, b2), color);
    };

    // There is no default, so a kind without a case paints nothing.
    switch (kind) {
        case IconKind::Close:
            line(-1, -1, 1, 1);
            line(1, -1, -1, 1);
            break;
        case IconKind::Pin:
            line(0, -1, 0, 0.9f);
            circle(0, -0.25f, 0.55f);
            line(-0.55f, -0.25f, 0.55f, -0.25f);
            break;
        case IconKind::Plus:
            line(-1, 0, 1, 0);
            line(0, -1, 0, 1);
            break;
        case IconKind::Trash:
            line(-1, -0.55f, 1, -0.55f);
            line(-0.45f, -0.9f, 0.45f, -0.9f);
            rect(-0.65f, -0.5f, 0.65f, 0.9f, 2.0f);
            break;
        case IconKind::Check:
            line(-1, 0, -0.2f, 0.75f);
            line(-0.2f, 0.75f, 1, -0.7f);
            break;
        case IconKind::Sun:
            circle(0, 0, 0.52f);
            // Six rays, 60 degrees apart, run from 0.72 to 1 and leave a gap around the circle of
            // radius 0.52. For i = 1 the ray goes from about (0.36, 0.62) to (0.5, 0.87).
            for (int i = 0; i < 6; ++i) {
                float a = float(i) * std::numbers::pi_v<float> / 3.0f;
                float c = std::cos(a), sn = std::sin(a);
                line(0.72f * c, 0.72f * sn, c, sn);
            }
            break;
        case IconKind::Clock:
            circle(0, 0, 0.9f);
            line(0, 0, 0, -0.55f);
            line(0, 0, 0.45f, 0.15f);
            break;
        case IconKind::Clipboard:
            rect(-0.65f, -0.7f, 0.65f, 0.9f, 2.5f);
            line(-0.3f, -0.72f, 0.3f, -0.72f);
            break;
        case IconKind::Tray:
            line(-1, -0.2f, -1, 0.7f);
            line(1, -0.2f, 1, 0.7f);
            line(-1, 0.7f, 1, 0.7f);
            line(-1, -0.2f, -0.35f, 0.1f);
            line(1, -0.2f, 0.35f, 0.1f);
            break;
        case IconKind::Gauge: {
            std::array<Vec2, 13> pts;
            // Twelve segments need thirteen points, so the inclusive bound and the array size must
            // change together. The angle runs from pi to 2 pi, where the sine is negative, which
            // gives the upper half circle: i = 6 is its top at (0, -1).
            for (int i = 0; i <= 12; ++i) {
                float th = std::numbers::pi_v<float> + std::numbers::pi_v<float> * float(i) / 12.0f;
                pts[i] = P(std::cos(th), std::sin(th));
            }
            pt.polyline(pts, color, width, false);
            line(0, 0, 0.55f, -0.45f);
            break;
        }
        case IconKind::Bell:
            line(-0.75f, 0.45f, 0.75f, 0.45f);
            line(-0.6f, 0.45f, -0.6f, -0.1f);
            line(0.6f, 0.45f, 0.6f, -0.1f);
            circle(0, -0.15f, 0.6f);
            line(-0.2f, 0.7f, 0.2f, 0.7f);
            break;
        case IconKind::Copy:
            // Both outlines are drawn in full, so their edges cross where the squares overlap.
            rect(-0.35f, -0.35f, 0.75f, 0.75f, 2.0f);
            rect(-0.8f, -0.8f, 0.3f, 0.3f, 2.0f);
            break;
        case IconKind::Document:
            // The first five strokes trace the page with its top right corner cut off, the next
            // two draw the fold in that corner, and the last two are lines of text.
            line(-0.75f, -1, 0.35f, -1);
            line(0.35f, -1, 0.75f, -0.6f);
            line(0.75f, -0.6f, 0.75f, 1);
            line(0.75f, 1, -0.75f, 1);
            line(-0.75f, 1, -0.75f, -1);
            line(0.35f, -1, 0.35f, -0.6f);
            line(0.35f, -0.6f, 0.75f, -0.6f);
            line(-0.4f, 0.1f, 0.4f, 0.1f);
            line(-0.4f, 0.5f, 0.4f, 0.5f);
            break;
        case IconKind::Bubble:
            circle(0, -0.12f, 0.76f);
            line(-0.4f, 0.5f, -0.57f, 0.94f);
            line(-0.57f, 0.94f, -0.02f, 0.6f);
            break;
        case IconKind::Bubbles:
            // The order makes the overlap: the rear bubble comes first, then a fill in the
            // backdrop colour hides the part of it behind the front one, then the front outline is
            // drawn. Without a backdrop the rear outline stays visible through the front bubble.
            rect(-0.14f, -0.75f, 0.9f, 0.03f, 0.34f * h);
            if (backdrop)
                rect_filled(-0.85f, -0.31f, 0.53f, 0.67f, 0.46f * h, *backdrop);
            rect(-0.85f, -0.31f, 0.53f, 0.67f, 0.46f * h);
            // The tail starts and ends close to the lower edge of the front bubble, so it must
            // move along with that rectangle.
            line(-0.5f, 0.63f, -0.62f, 0.92f);
            line(-0.62f, 0.92f, -0.22f, 0.66f);
            break;
        case IconKind::Briefcase:
            rect(-0.78f, -0.37f, 0.78f, 0.73f, 0.26f * h);
            line(-0.32f, -0.37f, -0.32f, 0.05f);
            line(0.32f, -0.37f, 0.32f, 0.05f);
            line(-0.32f, -0.37f, 0.32f, -0.37f);
            line(-0.78f, 0.05f, 0.78f, 0.05f);
            break;
        case IconKind::Envelope:
            rect(-0.83f, -0.62f, 0.83f, 0.62f, 0.2f * h);
            line(-0.69f, -0.48f, 0, 0.3f);
            line(0.69f, -0.48f, 0, 0.3f);
            break;
        case IconKind::Pulse: {
            // A flat line with one peak up and one down, passed as a single polyline instead of
            // separate strokes.
            const Vec2 pts[] = {P(-1, 0),        P(-0.45f, 0), P(-0.2f, -0.75f),
                                P(0.15f, 0.75f), P(0.42f, 0),  P(1, 0)};
            pt.polyline(pts, color, width, false);
            break;
        }
        case IconKind::Previous:
            // The mirror image of the Next icon: each x has the opposite sign, so a change to one
            // belongs in the other too.
            line(-0.62f, -0.62f, -0.62f, 0.62f);
            tri(0.72f, -0.62f, -0.42f, 0, 0.72f, 0.62f);
            break;
        case IconKind::Play:
            tri(-0.5f, -0.75f, 0.78f, 0, -0.5f, 0.75f);
            break;
        case IconKind::Pause:
            // Two solid bars, so the stroke width has no effect here.
            rect_filled(-0.5f, -0.75f, -0.16f, 0.75f, 1.0f, color);
            rect_filled(0.16f, -0.75f, 0.5f, 0.75f, 1.0f, color);
            break;
        case IconKind::Next:
            line(0.62f, -0.62f, 0.62f, 0.62f);
            tri(-0.72f, -0.62f, 0.42f, 0, -0.72f, 0.62f);
            break;
        case IconKind::SaveToBox:
            // The shaft stops at 0.15, just short of the tip at 0.2 where both strokes of the
            // arrowhead meet.
            line(0, -0.8f, 0, 0.15f);
            line(-0.42f, -0.25f, 0, 0.2f);
            line(0.42f, -0.25f, 0, 0.2f);
            line(-0.8f, 0.55f, -0.8f, 0.85f);
            line(0.8f, 0.55f, 0.8f, 0.85f);
            line(-0.8f, 0.85f, 0.8f, 0.85f);
            break;
    }
}

IconKind icon_for_source(InboxSource source) {
    switch (source) {
        case InboxSource::qq:
            return IconKind::Bubble;
        case InboxSource::wechat:
            return IconKind::Bubbles;
        case InboxSource::wecom:
            return IconKind::Briefcase;
        case InboxSource::mail:
            return IconKind::Envelope;
        case InboxSource::system:
            return IconKind::Bell;
    }
    // Reached only for a value outside the listed sources. Without it the function would end
    // without returning a value, which is undefined behaviour.
    return IconKind::Bell;
}

}  // namespace doz::dozada
