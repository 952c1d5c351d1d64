#pragma once
// The island's own palette, light or dark, and how the `theme` setting picks one. Colours
// are straight (not premultiplied) and translucent ones are scaled through `with_alpha`.

#include <functional>
#include <string_view>

#include "ddesk/color.hpp"

namespace doz::dozada {

struct DozadaPalette {
    bool light = false;
    dgui::Color bg;           // capsule and panel fill
    dgui::Color surface;      // cards, input boxes, hover fills
    dgui::Color outline;      // window outline
    dgui::Color text;         // primary text
    dgui::Color text_dim;     // secondary text
    dgui::Color text_faint;   // hints, subtitles, footers
    dgui::Color accent;       // selected tab, unread dot, progress fill
    dgui::Color accent_soft;  // current row, button hover
    dgui::Color ok;
    dgui::Color warn;
    dgui::Color danger;
    dgui::Color track;    // bars, rings, thumbnail boxes
    dgui::Color shade;    // second translucent shade
    dgui::Color divider;  // separators and box borders
    friend bool operator==(const DozadaPalette&, const DozadaPalette&) = default;
};

DozadaPalette dark_palette();
DozadaPalette light_palette();

// "dark" and "light" (exact bytes) pick their palette without asking the desktop; any other
// text follows `system_prefers_dark`, which is called only then. Never fails.
DozadaPalette resolve_dozada_theme(std::string_view theme,
                                   const std::function<bool()>& system_prefers_dark);

// The colour with its alpha byte scaled by `factor` (clamped to 0..255, truncated); red,
// green and blue stay, and alpha 0 gives all four bytes 0.
dgui::Color with_alpha(dgui::Color color, float factor);

}  // namespace doz::dozada
