#pragma once
// One row of the result table: the file's icon or a drawn tile, the name (and the hit
// line in content mode), the folder, size and time, the tooltips of cut texts and the
// row's context menu. A click selects it; opening and copying go out as SearchActions.
// GUI thread, inside the table's child window.

#include <cstddef>
#include <vector>

#include "app/search_app.hpp"
#include "app/search_state.hpp"
#include "app/view_model.hpp"
#include "ddesk/geometry.hpp"
#include "ui/hit_icons.hpp"
#include "ui/search_palette.hpp"

namespace doz::search {

void draw_result_row(ResultRows& rows, HitIcons& icons, const SearchPalette& pal, size_t i,
                     dgui::Rect row, const FittedColumns& f, std::vector<SearchAction>& out);

}  // namespace doz::search
