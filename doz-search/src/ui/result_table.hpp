#pragma once
// The result table: the header with its sort clicks and column drags, then the rows in a
// clipped, scrolling child (or the empty state). Edits the sort, the column widths and,
// through the rows, the selection; the rest goes out as SearchActions. GUI thread,
// inside the window.

#include <vector>

#include "app/search_app.hpp"
#include "app/search_state.hpp"
#include "ddesk/geometry.hpp"
#include "ui/hit_icons.hpp"
#include "ui/search_palette.hpp"

namespace doz::search {

void draw_result_table(ResultRows& rows, const QueryInput& input, const SearchRun& run,
                       const IndexState& index, HitIcons& icons, const SearchPalette& pal,
                       dgui::Rect area, std::vector<SearchAction>& out);

}  // namespace doz::search
