#pragma once
// The status bar: the scope and the count of matched files (cut results said), the index
// or search state and the last notice. Reads only. GUI thread, inside the window.

#include "app/search_state.hpp"
#include "ddesk/geometry.hpp"
#include "ui/search_palette.hpp"

namespace doz::search {

void draw_status_bar(const QueryInput& input, const ResultRows& rows, const SearchRun& run,
                     const IndexState& index, const SearchPalette& pal, dgui::Rect bar);

}  // namespace doz::search
