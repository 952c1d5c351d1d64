#pragma once
// The panel's popup menu (its one open menu) painted over the list, its slider,
// wheel and choice; and the empty-area hook that opens the empty-area menu. Entry lists
// and the size rules are in app/menus.hpp.
//
// UI thread, inside the panel view.

#include <string>
#include <vector>

#include "app/menus.hpp"
#include "ui/view/panel_frame.hpp"

namespace doz::box {

// A secondary click inside `area` and outside every item rectangle clears the selection
// and opens the empty-area menu at the pointer; a primary click there clears the
// selection only. Nothing while input is blocked or the pointer is unknown.
void empty_area_menu(PanelView& v, const dgui::Rect& area,
                     const std::vector<dgui::Rect>& item_rects);

// Paints the open menu (if any), sets `v.menu_rect`, and on a chosen entry closes the
// menu and queues the entry's action.
void draw_menu_popup(PanelView& v, PanelFrame& f);

// The fixed texts of these menus, for the font options.
std::string menu_texts();

}  // namespace doz::box
