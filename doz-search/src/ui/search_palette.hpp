#pragma once
// The search window's two looks: every colour its parts draw with, light and dark.
// Plain values; any thread.

#include "ddesk/color.hpp"

namespace doz::search {

struct SearchPalette {
    bool dark = false;
    dgui::Color background, surface, surface_raised, border, text_strong, text_normal, text_weak,
        accent, accent_soft, hover, divider, notice, content_mark;
    static SearchPalette light();
    static SearchPalette dark_look();
};

}  // namespace doz::search
