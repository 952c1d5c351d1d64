/*
 * Draws the capsule as a single row and reports clicks on its body and its close button, keeping
 * nothing between frames. The click areas are claimed first, then the background is painted and
 * the content on top. Time and date run from the left; close button, unread badge, gauges and
 * network rates are then placed from the right, each moving `right` inwards. What comes earlier in
 * that order therefore gets its space first, and the notice text is fitted into the gap that
 * remains.
 */
#include "ui/capsule_face.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include <fmt/format.h>

#include "dgui/fonts.hpp"
#include "dgui/response.hpp"
#include "ui/widgets/icons.hpp"
#include "ui/widgets/shapes.hpp"

namespace doz::dozada {
namespace {

using dgui::FontFamily;

constexpr Color kWhite = Color::rgb(255, 255, 255);
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Draws `text` with its left edge at x, centred on cy; returns its size.
dgui::Vec2 text_left_centre(ImDrawList* dl, float x, float cy, float em, Color color,
                            std::string_view text, FontFamily family = FontFamily::sans) {
    // Measured even when nothing is drawn, since callers advance by the returned width.
    dgui::Vec2 size = dgui::measure_text(text, em, family);
    if (!text.empty())
        dgui::draw_text(dl, {x, cy - size.y * 0.5f}, em, color, text, family);
    return size;
}

// `value` is a percentage: it is printed with "%" and divided by 100 for the bar.
struct Gauge {
    float value;
    const char* label;
};

}  // namespace

// Must run inside an open ImGui window, whose draw list it uses. expand_t blends the layout from
// the collapsed capsule at 0 to the full window width at 1.
CapsuleClicks draw_capsule_face(Painter& painter, const CapsuleView& view, const DozadaPalette& pal,
                                const DozadaGeometry& geometry, CapsuleFaceState state) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const Rect c = geometry.capsule_rect;
    const float ppp = std::max(geometry.scale, 1.0f);
    const float window_w = float(geometry.window_rect.w) / ppp;
    const float t = state.expand_t;

    const float h = c.height();
    // Text sizes follow the capsule's height within limits: at a height of 36, `big` is 16.56 and
    // `small` is 12.24.
    const float big = std::clamp(0.46f * h, 13.0f, 19.0f);
    const float small = std::clamp(0.34f * h, 9.0f, 14.0f);
    const float cy = (c.y0 + c.y1) * 0.5f;
    // Both edges slide from the capsule's own to 16 inside the window's. With a window width of
    // 400, c.x1 = 260 and t = 0.5, `right` is 260 + (384 - 260) * 0.5 = 322.
    const float left = c.x0 + (16.0f - c.x0) * t;
    float right = c.x1 + (window_w - 16.0f - c.x1) * t;
    const float width = right - left;

    // The close button is sensed before the capsule area so that it wins the overlap.
    const float inner_right = right - small * (1.0f - t);
    const dgui::Vec2 close_c{inner_right - 4.0f, cy};
    std::optional<dgui::Response> close;
    if (t > 0.01f)
        close = dgui::allocate({close_c.x - 11, cy - 11, close_c.x + 11, cy + 11}, "capsule_close",
                               dgui::Sense::click);
    dgui::Response area = dgui::allocate({left, c.y0, right, c.y1}, "capsule", dgui::Sense::click);

    // The capsule paints its own background only while it is practically collapsed.
    if (t < 0.02f) {
        const float inset = 1.5f / ppp;
        Rect bg{left + inset, c.y0 + inset, right - inset, c.y1 - inset};
        // Half the height, rounded to whole device pixels: at a scale of 1.5 and a height of 33,
        // 24.75 becomes 25 pixels, or about 16.67 units.
        const float radius = std::round(ppp * bg.height() * 0.5f) / ppp;
        paint_rounded_rect(painter, bg, radius, capsule_fill(pal, state.opacity), {});
        if (auto tint = capsule_tint(pal, view.pulse, view.hovering_files))
            paint_rounded_rect(painter, bg, radius, *tint, {});
    }

    float x = left + small * (1.0f - t);
    x += text_left_centre(dl, x, cy, big, pal.text, view.time_text, FontFamily::mono).x + 6.0f;
    if (width > kDateMinWidth && !view.date_text.empty())
        x += text_left_centre(dl, x, cy + 0.5f, 10.5f, pal.text_dim, view.date_text).x + 8.0f;
    // The left boundary for everything placed from the right below.
    const float after_date = x;
    const bool has_text = view.capsule_text.has_value();

    right = inner_right;
    if (close) {
        if (close->hovered)
            painter.circle_filled(close_c, 8.0f, pal.accent_soft);
        Color ink = with_alpha(close->hovered ? pal.accent : pal.text_dim, std::min(t, 1.0f));
        paint_icon(painter, close_c.x, close_c.y, 8.0f, IconKind::Close, ink, 1.25f);
        right -= 18.0f;
    }

    if (width > kBadgeMinWidth && view.unread > 0) {
        const std::string label = badge_label(view.unread);
        const dgui::Vec2 ls = dgui::measure_text(label, 9.5f);
        // The minimum width of 14 keeps a single digit in a nearly round badge, which is 13 high;
        // longer labels widen it.
        const float b = std::max(ls.x + 8.0f, 14.0f);
        const Rect badge{right - b, cy - 6.5f, right, cy + 6.5f};
        painter.rect_filled(badge, 6.5f, pal.danger);
        dgui::draw_text(dl, {badge.x0 + (b - ls.x) * 0.5f, cy - ls.y * 0.5f}, 9.5f, kWhite, label);
        right -= b + 8.0f;
    }

    Gauge gauges[2];
    int count = 0;
    if (view.cpu_shown)
        gauges[count++] = {view.cpu, "CPU"};
    if (view.mem_shown)
        gauges[count++] = {view.mem, "内存"};
    // Keeps more room free when a notice is waiting, so that gauges give way to its text.
    const float limit = after_date + (has_text ? 70.0f : 24.0f);
    const bool wide = width > kLabelMinWidth;
    // Goes backwards because placement runs from right to left: CPU ends up left of memory, and
    // memory gets the space first. A gauge that doesn't fit is skipped without using up any width.
    for (int i = count - 1; i >= 0; --i) {
        const Gauge& g = gauges[i];
        const std::string value = fmt::format("{:.0f}%", g.value);
        const float vw = dgui::measure_text(value, 10.0f, FontFamily::mono).x;
        const float lw = wide ? dgui::measure_text(g.label, 9.0f).x : 0.0f;
        // Sums the parts from left to right, where 18 is the bar and the other constants are gaps.
        // In the narrow form a value 24 wide needs 24 + 5 + 18 + 8 = 55.
        const float need = wide ? lw + 4 + 18 + 5 + vw + 8 : vw + 5 + 18 + 8;
        if (right - need < limit)
            continue;
        if (wide)
            text_left_centre(dl, right - need + 8.0f, cy, 9.0f, pal.text_faint, g.label);
        text_left_centre(dl, right - vw, cy, 10.0f, pal.text_dim, value, FontFamily::mono);
        draw_progress_bar(painter, {right - vw - 23.0f, cy - 1.5f, right - vw - 5.0f, cy + 1.5f},
                          g.value / 100.0f, gauge_color(pal, g.value), pal.track);
        right -= need;
    }

    if (view.net_shown) {
        const std::string net = net_text(view.rx, view.tx);
        const float nw = dgui::measure_text(net, 9.0f, FontFamily::mono).x;
        if (right - nw > after_date + (has_text ? 70.0f : 20.0f)) {
            text_left_centre(dl, right - nw, cy, 9.0f, pal.text_faint, net, FontFamily::mono);
            right -= nw + 8.0f;
        }
    }

    if (has_text && right - after_date > 40.0f) {
        float bx = after_date + 6.0f;
        float shift = 0.0f;
        if (view.pulse > 0.01f) {
            const float q = view.pulse_age / 0.85f;
            // Keeps only the fraction, so the bounce repeats every 0.85 units of pulse_age: an age
            // of 2.125 gives q = 2.5 and phase 0.5.
            const float phase = q - std::floor(q);
            // Two swings per round that die away. At the end of a round the sine is back at zero
            // and the decay is down to about 0.01, so the next round starts without a visible
            // jump.
            const float bounce =
                4.8f * view.pulse * std::exp(-4.5f * phase) * std::sin(kTwoPi * 2.0f * phase);
            bx += bounce;
            const struct {
                float radius, k;
            } rings[] = {{12.0f, 0.08f}, {8.5f, 0.11f}, {5.5f, 0.16f}};
            // Drawn from large to small; the translucent discs overlap, which makes the glow
            // stronger towards the bell.
            for (const auto& ring : rings)
                painter.circle_filled({bx, cy}, ring.radius,
                                      with_alpha(pal.accent, std::min(1.0f, ring.k * view.pulse)));
            // The text follows the bell with about a third of its movement.
            shift = bounce * 0.35f;
        }
        paint_icon(painter, bx, cy, 11.5f, IconKind::Bell, pal.accent, 1.5f);
        const float tx = after_date + 16.0f + shift;
        const std::string line =
            ellipsize_to_width(*view.capsule_text, 11.0f, std::max(right - tx, 0.0f));
        text_left_centre(dl, tx, cy, 11.0f, pal.text, line);
    }

    // Without a close button, as in the collapsed state, the second flag is false.
    return {area.clicked, close && close->clicked};
}

}  // namespace doz::dozada
