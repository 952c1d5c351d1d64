#pragma once
// The expanded panel's frame: the tab bar with its counts, the separator, the footer with
// the status or the tab's hint and the last dispatch result, the media card, the current
// tab's body and the resize grip's strokes. GUI thread, inside the island's window.

#include <string>

#include "ui/panel/panel_tabs.hpp"

namespace doz::dozada {

// The body rectangle of a panel rectangle: (x0 + 14, y0 + 42) .. (x1 - 14, y1 - 30), its top
// moved below the media card (+ 54) while media is present.
Rect panel_body_rect(Rect panel, bool has_media);

// Draws the whole panel into `panel` and appends the clicks' actions; edits only the view's
// mutable fields.
void draw_dozada_panel(PanelUi& ui, Rect panel, PanelView& view, const DozadaPalette& pal,
                       PanelActions& actions);

// The em sizes and fixed texts of the frame, the widgets and the tasks, clipboard and
// messages tabs, for the font bake.
inline constexpr float kPanelSansSizes[] = {9.0f, 9.5f, 10.0f, 10.5f, 12.0f, 12.5f};
std::string panel_fixed_texts();

}  // namespace doz::dozada
