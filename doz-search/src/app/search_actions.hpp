#pragma once
// The drawing's actions, applied in order over the parts they change and the window port:
// a row's open, reveal and copies, the search's cancel and start, the ui table's change,
// the scope list's refresh and the folder pick. A row action on a row no longer listed does
// nothing.
//
// GUI thread only.

#include <cstddef>
#include <functional>
#include <vector>

#include "app/search_state.hpp"
#include "app/window_port.hpp"
#include "index/scope.hpp"
#include "query/search.hpp"

namespace doz::search {

enum class ActionTag {
    Open,
    Reveal,
    CopyPath,
    CopyName,
    CopyDir,
    Cancel,
    UiChanged,
    Search,
    RefreshScopes,
    PickFolder
};

struct SearchAction {
    ActionTag tag;
    size_t row = 0;  // row actions only
    friend bool operator==(const SearchAction&, const SearchAction&) = default;
};

// What the actions start beyond their parts: the content search and the drive list.
struct ActionDeps {
    const ContentRun& content_run;
    const std::function<std::vector<DriveInfo>()>& drives;
};

void apply_actions(const std::vector<SearchAction>& actions, SettingsState& settings,
                   IndexState& index, QueryInput& input, SearchRun& run, ResultRows& rows,
                   ScopePanel& panel, Timers& timers, WindowPort& port, const ActionDeps& deps,
                   const std::function<SearchInstant()>& now);

}  // namespace doz::search
