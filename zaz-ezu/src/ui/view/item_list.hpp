#pragma once
// The panel's scrolling middle: the visible rows as a list or a grid, drawn only where
// they fall into the viewport, the wheel, the thin scrollbar, and the rectangles other
// parts need (folder drop areas, the scrollbar track). The layout rules are pure and
// declared here for tests.
//
// UI thread, inside the panel view (draw_box_panel calls draw_item_list when rows exist).

#include <optional>
#include <string_view>
#include <vector>

#include "app/box_app.hpp"
#include "look/palette.hpp"
#include "ui/view/panel_frame.hpp"

namespace doz::box {

// Grid columns for a viewport width: max(1, round((w - 10) / 96)), halves away from zero.
int grid_columns(float viewport_width);

// The colour of a category key; "app" and the folder rule use `fallback`.
Rgba8 kind_color(std::string_view key, const Rgba8& fallback);

// The list's geometry for `count` items in the list band `band`.
struct ListLayout {
    dgui::Rect viewport;
    bool grid = false;
    int columns = 1;
    float column_width = 0;
    float pitch = 34;
    size_t rows = 0;
    float content_height = 0;
    float max_scroll = 0;

    // Item `i`'s full rectangle at scroll offset `scroll`.
    dgui::Rect item_rect(size_t i, float scroll) const;
    // Rows [first, end) that touch the viewport.
    std::pair<size_t, size_t> row_range(float scroll) const;
};
ListLayout list_layout(const dgui::Rect& band, size_t count, bool grid);

// The scrollbar track and thumb for a layout and offset; nullopt when nothing scrolls.
struct ScrollbarGeometry {
    dgui::Rect track;
    float thumb_top = 0, thumb_height = 0, travel = 1;
};
std::optional<ScrollbarGeometry> scrollbar_geometry(const ListLayout& l, const dgui::Rect& band,
                                                    float panel_right, float scroll);

void draw_item_list(PanelView& v, PanelFrame& f, const dgui::Rect& list_rect);

}  // namespace doz::box
