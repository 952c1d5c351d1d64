#pragma once
// What a program asks the window manager of its own top-level windows, at the X level over
// a window id on a connection the caller owns: the `_NET_WM_STATE` entries, the states
// again before a map, raising and activating. No toolkit: the shell calls these with its
// window's native id.

#include <cstdint>
#include <vector>

struct _XDisplay;

namespace dgui {

// Managed by the window manager (WM_STATE present and not withdrawn).
bool wm_manages(_XDisplay* d, uint64_t window);
// Adds `_NET_WM_STATE` entries and keeps the others: a managed window asks the window
// manager, any other merges the property it will be managed with.
void add_wm_states(_XDisplay* d, uint64_t window, const std::vector<const char*>& names);
// Before mapping: the states again (above; off the taskbar and pager), and whether the
// window manager may focus it on map.
void prepare_map(_XDisplay* d, uint64_t window, bool above, bool skip_taskbar, bool focus);
// Puts the window above the others without activating it.
void raise_window(_XDisplay* d, uint64_t window);
// Asks the window manager to activate the window; false when none runs, and the caller
// sets the focus itself.
bool ask_activation(_XDisplay* d, uint64_t window);
// Takes a window out of the window manager's hands, never focused and click-through (an
// empty input shape); drags pass through it to the window below, and taskbars and pagers
// leave it out.
void make_click_through(_XDisplay* d, uint64_t window);

}  // namespace dgui
