#pragma once
// What the table body says while it has no rows: the index being built, the search
// running, nothing found, or how to start. Reads only. GUI thread, inside the window.

#include "app/search_state.hpp"
#include "ddesk/geometry.hpp"
#include "ui/search_palette.hpp"

namespace doz::search {

void draw_empty_state(const QueryInput& input, const SearchRun& run, const IndexState& index,
                      const SearchPalette& pal, dgui::Rect body);

}  // namespace doz::search
