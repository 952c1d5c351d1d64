#pragma once
// What the panel holds and what a drop will do: the empty states of the list band, the
// footer's status line with its two buttons and the manual-record count, and the resize
// cursor at the panel's edges.
//
// UI thread, inside the panel view.

#include <string>

#include "app/box_app.hpp"
#include "ui/view/panel_frame.hpp"

namespace doz::box {

struct EmptyTexts {
    const char* title;
    const char* hint;
};
// The empty state's title and hint for the model's page, search and a file drag.
EmptyTexts empty_texts(const ItemModel& model, bool files_over);
// The footer's status line.
std::string footer_status(const ItemModel& model, bool files_over);

void draw_empty_state(PanelView& v);
void draw_footer(PanelView& v);
void resize_cursor(PanelView& v, PanelFrame& f);

std::string footer_texts();

}  // namespace doz::box
