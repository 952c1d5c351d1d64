#pragma once
// The category row: one tile a category, the chosen one marked; choosing another sets it
// and empties the rows. GUI thread, inside the window.

#include <vector>

#include "app/search_app.hpp"
#include "app/search_state.hpp"
#include "ddesk/geometry.hpp"
#include "ui/search_palette.hpp"

namespace doz::search {

void draw_category_row(QueryInput& input, ResultRows& rows, const SearchPalette& pal,
                       dgui::Rect row, std::vector<SearchAction>& out);

}  // namespace doz::search
