/*
 * Paints the current toast each frame as a rounded pill sized to its text, and clears it once its
 * age reaches the limit.
 */
#include "ui/view/toast.hpp"

#include <algorithm>

#include "dgui/fonts.hpp"
#include "ui/view/paint_text.hpp"

namespace doz::box {

float toast_fade(int64_t age_ms) {
    // With 2600 and 380, age 2410 gives 190 / 380 = 0.5; ages below 2220 exceed 1 and are clamped.
    return std::clamp(float(kToastLifeMs - age_ms) / float(kToastFadeMs), 0.0f, 1.0f);
}

void draw_toast(PanelView& v) {
    if (!v.panel.toast)
        return;
    const int64_t age = v.port.steady_ms() - v.panel.toast->set_at_ms;
    if (age >= kToastLifeMs) {
        v.panel.toast.reset();
        return;
    }
    const float f = toast_fade(age);
    const dgui::Rect& P = v.panel_rect;
    const float text_w = dgui::measure_text(v.panel.toast->text, 12.0f).x;
    // Text 100 wide gives a pill 128 wide; long text is held to the panel less 12 a side.
    const float w = std::min(text_w + 28, P.width() - 24);
    const float cx = (P.x0 + P.x1) / 2;
    const dgui::Rect pill{cx - w / 2, P.y1 - 74, cx + w / 2, P.y1 - 44};
    dgui::DrawListPainter dl(ImGui::GetWindowDrawList());
    const auto alpha = [f](float k) { return uint8_t(std::clamp(k * f, 0.0f, 255.0f)); };
    dl.rect_filled(pill, 15, dgui::Color::rgba(28, 30, 32, alpha(228)));
    paint_text_line(dl, v.panel.toast->text, cx - (w - 20) / 2, (pill.y0 + pill.y1) / 2, w - 20,
                    12.0f, dgui::Color::rgba(255, 255, 255, alpha(255)));
}

}  // namespace doz::box
