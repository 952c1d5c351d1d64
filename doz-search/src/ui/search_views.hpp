#pragma once
// The search window's drawing: layout, top bar, categories, result table, scope panel
// and status bar. Reads and changes SearchApp fields; everything else goes out as
// SearchActions.

#include <vector>

#include "app/search_app.hpp"
#include "dgui/color.hpp"
#include "dgui/geometry.hpp"
#include "ui/hit_icons.hpp"

namespace doz::search {

struct SearchPalette {
    bool dark = false;
    dgui::Color background, surface, surface_raised, border, text_strong, text_normal, text_weak,
        accent, accent_soft, hover, divider, notice, content_mark;
    static SearchPalette light();
    static SearchPalette dark_look();
};

// Every text the window draws in advance, so the fonts can bake it at start.
const char* search_window_texts();

// Draws the window body into `area` (the whole window, in points); the rows' file icons
// come from `icons`.
std::vector<SearchAction> draw_main_window(SearchApp& app, HitIcons& icons,
                                           const SearchPalette& pal, dgui::Rect area);

// Text cut to `max_width` with "…".
std::string truncate_to_width(std::string_view text, float em, float max_width);

}  // namespace doz::search
