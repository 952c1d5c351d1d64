#pragma once
// The search window's drawing: the top bar, the categories, the result table and the
// status bar laid out in the window, and the scope panel over them. Each part lives in a
// file of its own and gets only the parts of the app's state it edits, and const the
// ones it reads; everything else goes out as SearchActions.

#include <vector>

#include "app/search_app.hpp"
#include "ddesk/geometry.hpp"
#include "ui/hit_icons.hpp"
#include "ui/search_palette.hpp"

namespace doz::search {

// Every text the window draws in advance, so the fonts can bake it at start.
const char* search_window_texts();

// Draws the window body into `area` (the whole window, in points); the rows' file icons
// come from `icons`.
std::vector<SearchAction> draw_main_window(SearchView view, HitIcons& icons,
                                           const SearchPalette& pal, dgui::Rect area);

}  // namespace doz::search
