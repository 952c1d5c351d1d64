#pragma once
// The panel, drawn once per frame: its frame, the header with its buttons and menus, the
// search row, then the tab strip, the list or its empty state, the footer, the resize
// cursor, the open menu, the dialog and the toast, in that order. It fills the
// view's OUT fields and queues actions in the panel's state; it executes none.
//
// UI thread, inside a toolkit frame with a current full-window panel.

#include <optional>
#include <string>
#include <vector>

#include "app/box_app.hpp"
#include "ddesk/input.hpp"
#include "dgui/window.hpp"

namespace doz::box {

// What the window hands to the panel view besides the PanelView record.
struct PanelFrame {
    const dgui::FrameInput& input;  // this frame's ordered events (keys, wheel)
    // OUT: the pointer shape the panel asks for this frame (the last request wins).
    std::optional<dgui::PointerShape> cursor;
};

// The bands of a panel rectangle.
inline constexpr float kHeaderBand = 50, kSearchBand = 90, kTabBand = 132, kFooterBand = 32;
// The header's right-hand reserve and the sort control's half width.
float header_reserve(float width);
float sort_half_width(float width);
// The acrylic background's alpha for a stored value (120..255).
uint8_t acrylic_alpha(uint16_t stored);

// The entries of the "排序方式" and "显示" menus for the options.
std::vector<MenuEntry> sort_menu_entries(const dad::OrganizerConfig& c);
std::vector<MenuEntry> display_menu_entries(const dad::OrganizerConfig& c);

void draw_box_panel(PanelView& v, PanelFrame& f);

// Every fixed text the panel view draws, for the font options.
std::string panel_view_texts();

}  // namespace doz::box
