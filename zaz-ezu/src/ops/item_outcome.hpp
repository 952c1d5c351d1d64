#pragma once
// What the application does after one of the box's operations.

#include <optional>
#include <string>

namespace doz::box {

struct ItemOutcome {
    std::optional<std::string> toast;  // the status message; nullopt: none
    bool close_panel = false;
    bool clear_icon_cache = false;
    bool reset_tab_scroll = false;  // the tab bar brings the new page's tab into view
};

}  // namespace doz::box
