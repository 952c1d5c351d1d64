/*
 * Supplies the dark and light colour sets, chooses between them from a theme string, and scales a
 * colour's alpha. Both sets fill the same fields, so drawing code can use either without knowing
 * which is active.
 */
#include "window/theme.hpp"

#include <algorithm>

namespace doz::dozada {

using dgui::Color;

DozadaPalette dark_palette() {
    DozadaPalette p;
    p.light = false;
    p.bg = Color::rgba(28, 28, 34, 255);
    p.surface = Color::rgba(42, 42, 51, 255);
    // The faint overlays here are white at low alpha, which lightens the dark background; the
    // light set uses a near-black instead.
    p.outline = Color::rgba(255, 255, 255, 16);
    p.text = Color::rgba(242, 242, 246, 255);
    p.text_dim = Color::rgba(180, 180, 192, 255);
    p.text_faint = Color::rgba(130, 130, 142, 255);
    p.accent = Color::rgba(146, 130, 255, 255);
    // Repeats the accent's RGB at low alpha, so the two have to change together.
    p.accent_soft = Color::rgba(146, 130, 255, 18);
    p.ok = Color::rgba(74, 207, 126, 255);
    p.warn = Color::rgba(232, 176, 75, 255);
    p.danger = Color::rgba(240, 106, 92, 255);
    p.track = Color::rgba(255, 255, 255, 4);
    p.shade = Color::rgba(0, 0, 0, 80);
    p.divider = Color::rgba(255, 255, 255, 2);
    return p;
}

DozadaPalette light_palette() {
    DozadaPalette p;
    p.light = true;
    p.bg = Color::rgba(250, 250, 252, 255);
    p.surface = Color::rgba(238, 238, 244, 255);
    p.outline = Color::rgba(26, 26, 34, 31);
    p.text = Color::rgba(27, 27, 34, 255);
    p.text_dim = Color::rgba(94, 94, 107, 255);
    p.text_faint = Color::rgba(142, 142, 155, 255);
    p.accent = Color::rgba(80, 54, 226, 255);
    p.accent_soft = Color::rgba(80, 54, 226, 31);
    p.ok = Color::rgba(24, 154, 74, 255);
    p.warn = Color::rgba(192, 119, 0, 255);
    p.danger = Color::rgba(196, 43, 28, 255);
    p.track = Color::rgba(26, 26, 34, 20);
    p.shade = Color::rgba(26, 26, 34, 36);
    p.divider = Color::rgba(26, 26, 34, 18);
    return p;
}

DozadaPalette resolve_dozada_theme(std::string_view theme,
                                   const std::function<bool()>& system_prefers_dark) {
    if (theme == "dark")
        return dark_palette();
    if (theme == "light")
        return light_palette();
    // Any string other than the two above follows the system. The callback runs only in this case,
    // and an empty one yields the light palette.
    bool dark = system_prefers_dark && system_prefers_dark();
    return dark ? dark_palette() : light_palette();
}

Color with_alpha(Color color, float factor) {
    float a = std::clamp(float(color.a) * factor, 0.0f, 255.0f);
    if (!(a >= 0.0f))  // NaN
        a = 0.0f;
    // The fraction is dropped: 255 scaled by 0.1 gives 25. The clamp before it keeps the value
    // within a byte.
    auto alpha = uint8_t(a);
    if (alpha == 0)
        return Color::rgba(0, 0, 0, 0);
    return color.with_alpha(alpha);
}

}  // namespace doz::dozada
