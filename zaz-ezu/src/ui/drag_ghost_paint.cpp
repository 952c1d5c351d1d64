#include "ui/drag_ghost_paint.hpp"

#include <algorithm>

#include "dgui/fonts.hpp"
#include "ui/view/paint_text.hpp"

namespace doz::box {

namespace {
constexpr float kCapsuleH = 32, kRadius = 16, kFontSize = 12;
constexpr float kGhostIconSide = 20, kIconCentre = 16, kLabelLeft = 33;
}  // namespace

void paint_drag_ghost(ImDrawList* dl, const GhostFrame& frame, const BoxPalette& pal, float width,
                      float height) {
    const std::string label = elide_line(frame.label, kGhostLabelMax, kFontSize);
    const float label_w = dgui::measure_text(label, kFontSize).x;
    const float w = ghost_capsule_width(label_w);
    const float cx = width / 2, cy = height / 2;
    const ImVec2 a{cx - w / 2, cy - kCapsuleH / 2}, b{cx + w / 2, cy + kCapsuleH / 2};
    dl->AddRectFilled({a.x - 1, a.y + 1}, {b.x + 1, b.y + 3}, im_col(pal.shadow), kRadius);
    dl->AddRectFilled(a, b, im_col(pal.surface), kRadius);
    dl->AddRect(a, b, im_col(pal.accent), kRadius, 0, 1.0f);
    const ImVec2 ia{a.x + kIconCentre - kGhostIconSide / 2, cy - kGhostIconSide / 2};
    const ImVec2 ib{ia.x + kGhostIconSide, ia.y + kGhostIconSide};
    if (frame.icon) {
        dl->AddImage(ImTextureID(*frame.icon), ia, ib, {0, 0}, {1, 1});
    } else {
        dl->AddRectFilled(ia, ib, im_col(pal.accent_soft), 5);
        const float bw = dgui::measure_text("•", kFontSize).x;
        paint_text_line(dl, "•", a.x + kIconCentre - bw / 2, cy, kGhostIconSide, kFontSize,
                        box_color(pal.accent));
    }
    paint_text_line(dl, label, a.x + kLabelLeft, cy, kGhostLabelMax, kFontSize,
                    box_color(pal.text_strong));
}

}  // namespace doz::box
