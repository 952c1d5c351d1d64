#pragma once
// One item of the panel's list: a 34-high row (list view) or a 90-high cell (grid view),
// its icon or badge, and its response to clicks, double clicks, context clicks and drags.
// The texts and the expander rule are pure and declared here for tests.
//
// UI thread, inside the panel view (draw_item_list calls the painters).

#include <optional>
#include <string>

#include "app/box_app.hpp"
#include "dgui/painter.hpp"
#include "dgui/response.hpp"
#include "look/palette.hpp"
#include "ui/view/panel_frame.hpp"

namespace doz::box {

// The name as shown: with `hide_ext`, a file's name before its last dot unless that dot
// is the first character; folders whole.
std::string displayed_name(const dad::LibraryEntry& e, bool hide_ext);
// The " · "-joined size and local "MM-DD HH:MM" pieces (time left out when 0 or not
// convertible).
std::string secondary_line(const dad::LibraryEntry& e, bool show_size, bool show_time);
// "▣" for a folder, else the upper-cased extension cut to three characters, "—" without.
std::string badge_text(const dad::LibraryEntry& e);
// A folder row shows an expander off the desktop page and without a search text.
bool row_has_expander(const ItemModel& model, const VisibleItem& row);

// How the list hands a row to the painters.
struct RowState {
    bool selected = false;
    bool drop_target = false;
    Rgba8 kind;  // accent for a folder, else kind_color
};

// The item's texture over `box`, or its badge.
void paint_item_icon(IconState& icons, dgui::DrawListPainter& dl, const dgui::Rect& box,
                     const dad::LibraryEntry& e, const Rgba8& colour, const BoxPalette& pal);

void draw_list_row(PanelView& v, PanelFrame& f, const VisibleItem& row, const dgui::Rect& r,
                   const dgui::Response& resp, const RowState& st);
void draw_grid_cell(PanelView& v, PanelFrame& f, const VisibleItem& row, const dgui::Rect& r,
                    const dgui::Response& resp, const RowState& st);

// The row response: selection, open, expand, the item menu, the drag source.
void item_menu(PanelView& v, PanelFrame& f, const VisibleItem& row, const dgui::Response& resp,
               const dgui::Rect& r, const std::optional<dgui::Rect>& expander);

// The fixed texts of rows and cells, for the font options.
std::string item_row_texts();

}  // namespace doz::box
