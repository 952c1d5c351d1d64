#pragma once
// The scope panel under the chip: the scopes, the chosen one marked, and the folder
// picker row, over a painted frame and shadow. Choosing a scope sets it and empties the
// rows; a click outside the panel and the chip closes it. GUI thread, its own window.

#include <vector>

#include "app/search_app.hpp"
#include "app/search_state.hpp"
#include "ddesk/geometry.hpp"
#include "ui/search_palette.hpp"

namespace doz::search {

void draw_scope_popup(ScopePanel& panel, QueryInput& input, ResultRows& rows,
                      const SearchPalette& pal, const dgui::Rect& chip,
                      std::vector<SearchAction>& out);

}  // namespace doz::search
