#pragma once
// The tab bodies and the media card that the panel frame dispatches to. Each draws into
// `area` (left, top, right, bottom in the window's points), reads and edits only the parts
// of the frame's PanelView it is handed, and appends PanelActions; none keeps state of its
// own. GUI thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/panel_action.hpp"
#include "app/island_state.hpp"
#include "app/panel_view.hpp"
#include "records/clip.hpp"
#include "records/task.hpp"
#include "settings/config.hpp"
#include "ui/widgets/panel_widgets.hpp"
#include "window/theme.hpp"

namespace doz::dozada {

using PanelActions = std::vector<PanelAction>;

// Each tab body draws into `area` from the parts it reads (const) and the tab's own part it
// edits.
void draw_tasks_tab(PanelUi& ui, Rect area, const DozadaPalette& pal, RemindersTab& row,
                    const TaskStore& tasks, std::string_view today, const PanelFacts& facts,
                    PanelActions& actions);
// `notice`: the clipboard records' failure while it lasts.
void draw_clip_tab(PanelUi& ui, Rect area, const DozadaPalette& pal, ClipboardTab& tab,
                   const ClipStore& clips, const std::optional<std::string>& notice,
                   PanelActions& actions);
void draw_inbox_tab(PanelUi& ui, Rect area, const DozadaPalette& pal, MessagesTab& messages,
                    PanelActions& actions);
// `shown`: the settings of what the tab shows (ring or bars, the disks).
void draw_perf_tab(PanelUi& ui, Rect area, const DozadaPalette& pal, PerformanceTab& perf,
                   const MetricsCfg& shown, const PanelFacts& facts, PanelActions& actions);
void draw_live_tab(PanelUi& ui, Rect area, const DozadaPalette& pal, LiveTab& live,
                   PanelActions& actions);
// `outcome_current`: the hits and the error are of the query in the field.
void draw_search_tab(PanelUi& ui, Rect area, const DozadaPalette& pal, SearchTab& search,
                     bool outcome_current, PanelActions& actions);
// The media card over (area.x0, area.y0) .. (area.x1, area.y0 + 46), at `position` seconds
// into the track; drawn only while live.now_playing is set.
void draw_media_card(PanelUi& ui, Rect area, const DozadaPalette& pal, const LiveTab& live,
                     double position, PanelActions& actions);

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
