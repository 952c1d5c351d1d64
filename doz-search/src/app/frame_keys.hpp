#pragma once
// The frame's key pass over the parts it changes and the window port: Escape closes the
// scope panel or cancels the running search, else it leaves the window to be hidden or
// ended; Ctrl+1 and Ctrl+2 pick the mode, Ctrl+F focuses the query, Ctrl+D toggles the
// scope panel; Enter and Ctrl+Enter open and reveal the selected row (in the query field
// Enter asks for the search again), Ctrl+C copies its path; the arrows and page keys move
// the selection.
//
// GUI thread only.

#include <functional>
#include <vector>

#include "app/search_state.hpp"
#include "app/window_port.hpp"
#include "index/scope.hpp"
#include "settings/search_config.hpp"

namespace doz::search {

// The key presses of one frame that the frame logic acts on.
struct FrameKeys {
    bool escape = false;
    bool ctrl_1 = false, ctrl_2 = false, ctrl_f = false, ctrl_d = false;
    bool enter = false, ctrl_enter = false, ctrl_c = false;
    bool up = false, down = false, page_up = false, page_down = false;
    // The first of up, down, page up, page down pressed (the order of the frame).
    enum class Nav { None, Up, Down, PageUp, PageDown } nav = Nav::None;
};

// What Escape leaves to the window's life when it had nothing else to close: the
// residency decides between hiding and ending.
enum class KeyExit { None, Hide, End };

KeyExit handle_keys(const FrameKeys& keys, bool query_focused, QueryInput& input, ResultRows& rows,
                    SearchRun& run, ScopePanel& panel, Timers& timers, IndexState& index,
                    const SearchConfig& config, WindowPort& port,
                    const std::function<std::vector<DriveInfo>()>& drives,
                    const std::function<SearchInstant()>& now);

}  // namespace doz::search
