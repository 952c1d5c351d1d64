#pragma once
// The window's visibility and residency over the window port: shown near the pointer,
// parked, or ended, each hide and end saving the ui table first. The save locks
// search.toml, reloads it and writes it whole with the mode, scope, category, the table's
// order and widths and the window's rectangle (when it is on a monitor), so another
// program's edits survive; a failed save is traced and leaves its timers set.
//
// GUI thread only.

#include <functional>

#include "app/search_state.hpp"
#include "app/window_port.hpp"
#include "settings/search_config.hpp"

namespace doz::search {

// The parts the ui table's save reads, and the settings and timers it writes back.
struct UiSave {
    SettingsState& settings;
    Timers& timers;
    const QueryInput& input;
    const ResultRows& rows;
};

void save_ui_state(const UiSave& ui, WindowPort& port);

// Places the window by the settings and shows it: no longer hidden nor counting down.
void show_near_cursor(WindowState& window, const SearchConfig& config, WindowPort& port);

// Saves, parks the window and starts its hidden time (`by_toggle`: hidden by the show
// signal, which the residency may end sooner).
void hide_window(WindowState& window, const UiSave& ui, WindowPort& port,
                 const std::function<SearchInstant()>& now, bool by_toggle);

// Saves the ui table and the index snapshot and asks the window to close.
void exit_window(WindowState& window, const UiSave& ui, IndexState& index, WindowPort& port);

}  // namespace doz::search
