/*
 * Places the island by blending between its collapsed and expanded sizes. Lengths are worked out
 * in physical pixels, and the inner rectangles are rounded there before being divided back into
 * points, so their edges fall on whole pixels. parked_window_rect reuses the same calculation at
 * full expansion, while step_expand advances the kind of value that dozada_geometry reads as
 * expand_t.
 */
#include "window/geometry.hpp"

#include <cmath>
#include <limits>

namespace doz::dozada {
namespace {

// min and max that keep `a` when the comparison is undefined (NaN).
float min_keep(float a, float b) {
    return b < a ? b : a;
}
float max_keep(float a, float b) {
    return b > a ? b : a;
}

}  // namespace

float scale_for_dpi(uint32_t dpi) {
    return float(dpi < 96 ? 96 : dpi) / 96.0f;
}

DozadaGeometry dozada_geometry(const GeometryInput& in) {
    float s = max_keep(1.0f, in.scale);
    float t = std::isnan(in.expand_t) ? 0.0f : std::fmin(std::fmax(in.expand_t, 0.0f), 1.0f);
    float f = 1.0f - t;
    const dgui::IRect& m = in.monitor_rect;
    float W = float(m.w);
    float H = float(m.h);

    // On a monitor too small for the margins the sizes would turn negative; they stop at 0
    // and the window keeps its minimum size.
    float c = max_keep(min_keep(in.capsule_width * s, W - 24.0f * s), 0.0f);
    float p = max_keep(min_keep(in.panel_width * s, W - 16.0f * s), 0.0f);
    float q = max_keep(min_keep(in.panel_height * s, H - 120.0f * s), 0.0f);
    // A panel narrower than the capsule must not shrink the window below the capsule's width.
    float w = max_keep(c + (p - c) * t, c);
    w = max_keep(w, float(kMinWindowWidth));
    float hc = in.capsule_height;

    DozadaGeometry g;
    g.scale = s;
    // The flag brings the panel in while t is still 0; when closing, it stays until t has fallen
    // to 0.02.
    g.has_panel = t > 0.02f || (in.expanded && !in.parked);
    if (g.has_panel) {
        float b = (w / s - p / s) * 0.5f;
        // The panel slides up as it opens: with a 34-point capsule its top moves from 42 to 34.
        float d = 8.0f * f + hc;
        g.panel_rect = {float(round_px(b * s)) / s, float(round_px(d * s)) / s,
                        float(round_px((p / s + b) * s)) / s, float(round_px((q / s + d) * s)) / s};
    }
    float u = (w / s - c / s) * 0.5f;
    g.capsule_rect = {float(round_px(u * s)) / s, 0.0f, float(round_px((c / s + u) * s)) / s,
                      float(round_px(hc * s)) / s};

    int32_t x = round_px(float(double(m.x) + double(m.right())) * 0.5f - w * 0.5f);
    int32_t y = in.work_rect.y + round_px(8.0f * s);
    int32_t width = round_px(w);
    int32_t height = round_px(hc * s + q * t);
    if (height < kMinWindowHeight)
        height = kMinWindowHeight;
    g.window_rect = {x, y, width, height};

    float h = g.capsule_rect.height();
    // Blends from half the capsule's height, a full pill, to 14 points when expanded: 17 to 14 for
    // a height of 34.
    int32_t r = round_px((f * (h * 0.5f - 14.0f) + 14.0f) * s);
    g.corner_radius = r < 1 ? 1 : r;
    return g;
}

dgui::IRect parked_window_rect(GeometryInput in) {
    in.expand_t = 1.0f;
    dgui::IRect r = dozada_geometry(in).window_rect;
    return {kParkedOrigin, kParkedOrigin, r.w, r.h};
}

float step_expand(float expand_t, bool expanded, bool parked) {
    float target = expanded && !parked ? 1.0f : 0.0f;
    float t = expand_t + (target - expand_t) * 0.32f;
    // Easing alone only approaches the target (0, 0.32, 0.5376, ...); the snap lets it arrive.
    if (std::fabs(target - t) < 0.008f)
        t = target;
    return t;
}

}  // namespace doz::dozada
