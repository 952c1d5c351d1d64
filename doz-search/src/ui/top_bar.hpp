#pragma once
// The top bar: the scope chip, the query field with its hint, the name/content switch
// and the search or stop button. Edits the query, the mode, the scope panel's place and
// the rows it empties; the rest goes out as SearchActions. GUI thread, inside the window.

#include <vector>

#include "app/search_app.hpp"
#include "app/search_state.hpp"
#include "ddesk/geometry.hpp"
#include "ui/search_palette.hpp"

namespace doz::search {

struct TopBar {
    dgui::Rect chip;  // where the scope panel hangs from
};

TopBar draw_top_bar(QueryInput& input, ResultRows& rows, ScopePanel& panel, const SearchRun& run,
                    const IndexState& index, const SearchPalette& pal, dgui::Rect band,
                    std::vector<SearchAction>& out);

}  // namespace doz::search
