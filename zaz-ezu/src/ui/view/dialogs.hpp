#pragma once
// The panel's one modal dialog: delete and collect confirmations, rename, new folder,
// new category and about. Each confirmation becomes one action in the panel's queue; the
// edited texts live in the dialog between frames. Enter confirms the text dialogs.
//
// UI thread, inside the panel view.

#include <filesystem>
#include <string>

#include "app/box_app.hpp"
#include "ui/view/panel_frame.hpp"

namespace doz::box {

inline constexpr const char* label_create_on_desktop = "将在桌面创建";

// Width and height of the card of a dialog tag.
dgui::Size dialog_card_size(size_t tag);
// The card for a panel: centred, kept 8 inside each edge.
dgui::Rect dialog_card(const dgui::Rect& panel, size_t tag);
// The new-folder dialog's location line.
std::string new_folder_location(const std::filesystem::path& parent,
                                const std::filesystem::path& desktop);

void draw_dialog(PanelView& v, PanelFrame& f);

std::string dialog_texts();

}  // namespace doz::box
