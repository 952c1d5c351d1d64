#pragma once
// The entries of the panel's ⋯, empty-area and item menus, and the popup's size and place
// rules. Pure over the app's state; the popup painter is ui/view/menus.hpp.
//
// UI thread (reads the model and its options).

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "app/box_types.hpp"
#include "model/item_model.hpp"

namespace doz::box {

// The "更多操作" entries for the current options ("透明度" only while acrylic is on). Where
// the desktop blurs nothing behind the panel (`blurs` false) the acrylic background is not
// drawn, and its two lines are disabled with a tooltip saying so.
inline constexpr const char* kNoBlurTip =
    "桌面没有提供背景模糊（需要支持模糊的混成器），压克力背景和透明度在此不起作用";
std::vector<MenuEntry> more_menu_items(const dad::OrganizerConfig& c, bool blurs = true);
// The slider position of a stored acrylic alpha, in [0, 1].
float acrylic_slider_value(uint16_t stored);
// The stored alpha a slider position gives (120..255, halves away from zero).
uint16_t acrylic_from_slider(float v);

// The empty-area menu's entries.
std::vector<MenuEntry> empty_area_items();

// The item menu for a secondary click on `clicked` (a path of the model), for the paths
// `targets` (ItemModel::action_targets).
std::vector<MenuEntry> item_menu_items(const ItemModel& model, const std::filesystem::path& clicked,
                                       const std::vector<std::filesystem::path>& targets);

// clamp(widest label + 52, min_width, 320); `measure` gives a label's width at 11.5.
float menu_width(const std::vector<MenuEntry>& entries, float min_width,
                 const std::function<float(std::string_view)>& measure);
// The same with the toolkit's font (defined with the popup painter, ui/view/menus.cpp).
float menu_width(const std::vector<MenuEntry>& entries, float min_width);

// The popup's height for its entries, title and the panel's height, and its rectangle
// for the requested corner inside the panel.
float menu_height(const std::vector<MenuEntry>& entries, bool titled, float panel_height);
dgui::Rect menu_placement(const OpenMenu& m, const dgui::Rect& panel, float height);
// The top of each entry's line (separators too) in a menu at `menu`, its lines scrolled
// by `scroll`: lines 25 apart and 24 high, separators 7 apart, below the title's 30 or
// the untitled 4, plus 2.
std::vector<float> menu_line_tops(const std::vector<MenuEntry>& entries, const dgui::Rect& menu,
                                  bool titled, float scroll);

}  // namespace doz::box
