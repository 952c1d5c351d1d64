#pragma once
// What the application does after one of the box's operations.

#include <functional>
#include <optional>
#include <string>

namespace doz::box {

struct ItemOutcome {
    std::optional<std::string> toast;  // nullopt: none
    bool close_panel = false;
    bool clear_icon_cache = false;
    bool reset_tab_scroll = false;  // the tab bar brings the new page's tab into view
};

class ItemModel;

// A batch operation's file work done (on any thread, over a copy of the organizer): what
// ends it on the model, after the listing was read again when `relist`.
struct BatchEnd {
    bool relist = true;
    std::function<ItemOutcome(ItemModel&)> end;
};

}  // namespace doz::box
