#include "dgui/shadow.hpp"

#include <algorithm>
#include <cmath>

namespace dgui {

void draw_shadow(ImDrawList* dl, Rect rect, float rounding, Vec2 offset, float blur, Color color) {
    if (color.a == 0 || rect.width() <= 0 || rect.height() <= 0)
        return;
    Rect r{rect.x0 + offset.x, rect.y0 + offset.y, rect.x1 + offset.x, rect.y1 + offset.y};
    // Rings from the outside in, each adding its share, so the alpha rises smoothly from
    // nothing at the blur edge to the full strength half a blur inside the rect.
    const int steps = std::clamp(int(std::ceil(blur / 2)), 1, 12);
    const float strength = float(color.a) / 255.0f;
    float covered = 0;  // alpha reached so far where every ring overlaps, 0..strength
    for (int i = 0; i < steps; ++i) {
        float t = float(i + 1) / float(steps);  // 0 outside .. 1 inside
        float grow = blur * 0.5f * (1.0f - 2.0f * t);
        float target = strength * t * t * (3 - 2 * t);  // smoothstep
        // The alpha of this ring that, blended over what is there, reaches `target`.
        float a = (target - covered) / (1 - covered);
        covered = target;
        if (a <= 0)
            continue;
        Color c = color.with_alpha(uint8_t(std::lround(std::clamp(a, 0.0f, 1.0f) * 255.0f)));
        float rr = std::max(0.0f, rounding + grow);
        dl->AddRectFilled(ImVec2(r.x0 - grow, r.y0 - grow), ImVec2(r.x1 + grow, r.y1 + grow),
                          c.to_u32(), rr);
    }
}

}  // namespace dgui
