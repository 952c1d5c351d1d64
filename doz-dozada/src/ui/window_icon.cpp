#include "ui/window_icon.hpp"

#include <algorithm>
#include <cmath>

namespace doz::dozada {
namespace {

struct Rgb {
    float r, g, b;
};

constexpr Rgb kTop{186, 168, 255};   // light violet
constexpr Rgb kBottom{52, 38, 148};  // deep indigo
constexpr Rgb kWhite{255, 255, 255};

Rgb mix(Rgb a, Rgb b, float k) {
    return {a.r + (b.r - a.r) * k, a.g + (b.g - a.g) * k, a.b + (b.b - a.b) * k};
}

// Signed distance to a rectangle centred on (cx, cy) with half sides (hx, hy) and
// corner radius r; negative inside.
float rounded_box(float x, float y, float cx, float cy, float hx, float hy, float r) {
    float qx = std::abs(x - cx) - (hx - r), qy = std::abs(y - cy) - (hy - r);
    float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::hypot(ox, oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

// Signed distance to a horizontal stadium from x0 to x1 at height y with radius r.
float stadium(float x, float y, float x0, float x1, float cy, float r) {
    float px = std::clamp(x, x0, x1);
    return std::hypot(x - px, y - cy) - r;
}

// One pixel's coverage from its centre's distance to the edge.
float coverage(float d) {
    return std::clamp(0.5f - d, 0.0f, 1.0f);
}

}  // namespace

std::vector<uint8_t> window_icon_rgba() {
    constexpr int n = kWindowIconSide;
    std::vector<uint8_t> out(size_t(n) * n * 4);
    for (int py = 0; py < n; ++py) {
        const Rgb square = mix(kTop, kBottom, float(py) / float(n - 1));
        for (int px = 0; px < n; ++px) {
            const float x = float(px) + 0.5f, y = float(py) + 0.5f;
            const float body = coverage(rounded_box(x, y, 32, 32, 31, 31, 14));
            const float capsule = coverage(stadium(x, y, 19, 45, 32, 7.5f));
            const float mark = std::max(coverage(std::hypot(x - 19.5f, y - 32) - 3.0f),
                                        coverage(stadium(x, y, 36, 43, 32, 1.6f)));
            Rgb c = mix(square, kWhite, capsule);
            c = mix(c, square, mark * capsule);
            uint8_t* p = &out[(size_t(py) * n + px) * 4];
            p[0] = uint8_t(std::lround(c.r));
            p[1] = uint8_t(std::lround(c.g));
            p[2] = uint8_t(std::lround(c.b));
            p[3] = uint8_t(std::lround(body * 255.0f));
        }
    }
    return out;
}

}  // namespace doz::dozada
