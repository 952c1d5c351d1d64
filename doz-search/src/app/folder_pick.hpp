#pragma once
// The folder pick of the scope panel over the parts it changes and the window port: the
// folder picked joins the custom roots in search.toml (locked, reloaded and written whole,
// so another program's edits survive; a failed write shows in the status), becomes the
// scope, and the index rebuilds with the query asked again. A cancelled pick changes
// nothing.
//
// GUI thread only.

#include <functional>
#include <vector>

#include "app/search_state.hpp"
#include "app/window_port.hpp"
#include "index/scope.hpp"

namespace doz::search {

void pick_folder(SettingsState& settings, IndexState& index, QueryInput& input, SearchRun& run,
                 ResultRows& rows, ScopePanel& panel, WindowPort& port,
                 const std::function<std::vector<DriveInfo>()>& drives);

}  // namespace doz::search
