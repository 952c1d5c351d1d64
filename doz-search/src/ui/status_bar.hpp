#pragma once
// The status bar: the scope and the count of matched files (cut results said), the index
// or search state and the last notice. Reads only. GUI thread, inside the window.

#include "app/search_app.hpp"
#include "dgui/geometry.hpp"
#include "ui/search_palette.hpp"

namespace doz::search {

void draw_status_bar(const SearchApp& app, const SearchPalette& pal, dgui::Rect bar);

}  // namespace doz::search
