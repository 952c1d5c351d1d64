/*
 * Draws one frame of the drag ghost and keeps nothing between calls. The label is cut and measured
 * first, the capsule takes its width from that measure, and the icon and the text are then placed
 * from the capsule's left edge.
 */
#include "ui/drag_ghost_paint.hpp"

#include <algorithm>

#include "dgui/fonts.hpp"
#include "ui/view/paint_text.hpp"

namespace doz::box {

namespace {
// The radius is half the height, so the capsule's ends are full half circles.
constexpr float kCapsuleH = 32, kRadius = 16, kFontSize = 12;
constexpr float kGhostIconSide = 20, kIconCentre = 16, kLabelLeft = 33;
}  // namespace

void paint_drag_ghost(dgui::DrawListPainter& dl, const GhostFrame& frame, const BoxPalette& pal,
                      float width, float height) {
    const std::string label = elide_line(frame.label, kGhostLabelMax, kFontSize);
    const float label_w = dgui::measure_text(label, kFontSize).x;
    const float w = ghost_capsule_width(label_w);
    const float cx = width / 2, cy = height / 2;
    const dgui::Rect capsule{cx - w / 2, cy - kCapsuleH / 2, cx + w / 2, cy + kCapsuleH / 2};
    const dgui::Vec2 a{capsule.x0, capsule.y0};
    // Goes down before the surface, which covers all of it but 1 at each side and 3 below.
    dl.rect_filled({capsule.x0 - 1, capsule.y0 + 1, capsule.x1 + 1, capsule.y1 + 3}, kRadius,
                   box_color(pal.shadow));
    dl.rect_filled(capsule, kRadius, box_color(pal.surface));
    dl.rect(capsule, kRadius, box_color(pal.accent), 1.0f);
    // The icon spans 6 to 26 from the capsule's left edge (16 - 10 to 16 + 10), which leaves 7
    // before the label at 33.
    const float ix = a.x + kIconCentre - kGhostIconSide / 2, iy = cy - kGhostIconSide / 2;
    const dgui::Rect icon{ix, iy, ix + kGhostIconSide, iy + kGhostIconSide};
    if (frame.icon) {
        dl.image(*frame.icon, icon);
    } else {
        dl.rect_filled(icon, 5, box_color(pal.accent_soft));
        const float bw = dgui::measure_text("•", kFontSize).x;
        paint_text_line(dl, "•", a.x + kIconCentre - bw / 2, cy, kGhostIconSide, kFontSize,
                        box_color(pal.accent));
    }
    paint_text_line(dl, label, a.x + kLabelLeft, cy, kGhostLabelMax, kFontSize,
                    box_color(pal.text_strong));
}

}  // namespace doz::box
