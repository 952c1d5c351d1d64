#pragma once
// The frame's settings steps over the parts they change: the scope list offered from the
// drives present and the custom roots, and the reload of the settings file when it
// changed (a new scope rebuilds the index, new content limits rerun the query).
//
// GUI thread only.

#include <functional>
#include <vector>

#include "app/search_state.hpp"
#include "index/scope.hpp"
#include "settings/search_config.hpp"

namespace doz::search {

// Lists the drives again and offers their scopes with the custom roots'; a folder scope
// no longer offered falls back to the computer.
void refresh_scope_options(ScopePanel& panel, QueryInput& input, IndexState& index,
                           const SearchConfig& config,
                           const std::function<std::vector<DriveInfo>()>& drives);

// Reloads the settings when their stamp moved and refreshes the scope list: a changed
// scope key rebuilds the index and empties the rows, changed content limits ask for the
// query again.
void reload_settings(SettingsState& settings, IndexState& index, SearchRun& run, ResultRows& rows,
                     ScopePanel& panel, QueryInput& input,
                     const std::function<std::vector<DriveInfo>()>& drives);

}  // namespace doz::search
