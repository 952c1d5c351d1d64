#pragma once
// The tab bodies and the media card that the panel frame dispatches to. Each draws into
// `body` (left, top, right, bottom in the window's points), reads and edits the frame's
// PanelView and appends PanelActions; none keeps state of its own. GUI thread.

#include <vector>

#include "actions/panel_action.hpp"
#include "app/panel_view.hpp"
#include "ui/widgets/panel_widgets.hpp"
#include "window/theme.hpp"

namespace doz::dozada {

using PanelActions = std::vector<PanelAction>;

// What every tab body and the media card is: drawn into `area`.
using PanelBody = void(PanelUi& ui, Rect area, const DozadaPalette& pal, PanelView& view,
                       PanelActions& actions);

PanelBody draw_tasks_tab;
PanelBody draw_clip_tab;
PanelBody draw_inbox_tab;
PanelBody draw_perf_tab;
PanelBody draw_live_tab;
PanelBody draw_search_tab;
// The media card over (area.x0, area.y0) .. (area.x1, area.y0 + 46); drawn only while
// view.media is set.
PanelBody draw_media_card;

// Empty state of a list: title (12 pt, text_dim) 9 above and subtitle (10 pt, text_faint)
// 11 below the middle of `area`; nothing when the area is less than 40 high.
void draw_empty_state(PanelUi& ui, Rect area, const DozadaPalette& pal, std::string_view title,
                      std::string_view subtitle);
// A record failure that lasts while it is true, over the top of `area`: 10 pt, danger,
// left-middle at (x0 + 4, y0 + 10), cut with "…" to the width (the tooltip has all of it).
// Returns the height taken, 20.
float draw_notice_line(PanelUi& ui, Rect area, const DozadaPalette& pal, std::string_view text);
// Whether the pointer is over `r` within the draw list's clip rectangle, also while
// another item is held (a row keeps its hover while its own button is pressed).
bool pointer_over(PanelUi& ui, Rect r);
// Row hover fill: surface x 0.7 inset 1 top and bottom, radius 8.
void fill_row_hover(PanelUi& ui, Rect row, const DozadaPalette& pal);
// Text helpers in the proportional font: drawn with the top-left, the centre or the
// right-middle at `p`.
void text_at(PanelUi& ui, Vec2 p, float em, Color c, std::string_view text);
void text_centered(PanelUi& ui, Vec2 c, float em, Color color, std::string_view text);
void text_right_middle(PanelUi& ui, Vec2 p, float em, Color c, std::string_view text);
void text_left_middle(PanelUi& ui, Vec2 p, float em, Color c, std::string_view text);

}  // namespace doz::dozada
