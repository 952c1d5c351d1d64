#pragma once
// The page tabs under the header: 「桌面」 「全部」 「最近」, one tab per category and "+".
// The strip scrolls (wheel, arrows, easing) and keeps the selected tab in view; a category
// tab dragged past the threshold and dropped asks for the new order with a
// ReorderCategories action, which the app carries out (the view touches no file).
//
// UI thread, inside the panel view.

#include <string>

#include "app/box_app.hpp"
#include "ui/view/panel_frame.hpp"

namespace doz::box {

inline constexpr float kTabDragThreshold = 4;
inline constexpr float kTabArrowStep = 90;
inline constexpr float kTabEasing = 0.42f;
inline constexpr float kTabSnap = 0.4f;

// "desktop", "all", "recent" or "k:" + the category key.
std::string page_key(const Page& p);

// The insertion slot among `n_slots` slots when the raw slot is `raw`: never before the
// `n_virtual` leading virtual tabs, never after a last "other" slot.
size_t clamp_insert_slot(size_t raw, size_t n_slots, size_t n_virtual, bool last_is_other);

// The centre x of the dragged tab of width `w` following `pointer_x` within [lo, hi];
// a span narrower than the tab centres it.
float dragged_tab_centre(float pointer_x, float lo, float hi, float w);

void draw_tab_bar(PanelView& v, PanelFrame& f, const dgui::Rect& strip);

std::string tab_bar_texts();

}  // namespace doz::box
