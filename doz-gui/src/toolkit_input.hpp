#pragma once
// Hands one input slice to the toolkit: the window shell and the headless harness share
// it, so tests see the toolkit fed exactly as in the window.

#include <imgui.h>

#include "dgui/input_queue.hpp"

namespace dgui {

// The native key indices of the modifiers (left and right), from which the toolkit's
// modifier flags follow: a key's own event reports the modifiers before it.
struct ModifierKeys {
    int ctrl[2] = {-1, -1};
    int shift[2] = {-1, -1};
    int alt[2] = {-1, -1};
    int super[2] = {-1, -1};
};

// What the toolkit was handed so far: the buttons held.
struct ToolkitInputState {
    bool buttons_down[5] = {};
};

// ImGui's clock for the frame that hands out `slice` (`now` when nothing else counts): a
// frame that hands out a click, or a backlog of input, is as late as its last event, so a
// double click stays one however slow the frames. Advances `clock`; sets io.DeltaTime.
void advance_toolkit_clock(double& clock, const InputSlice& slice, bool backlog, double now,
                           ImGuiIO& io);

// Keys, buttons, characters and the wheel of `slice`; the pointer is the caller's, which
// may read it live. Call between frames, before NewFrame.
void feed_toolkit(const InputSlice& slice, const ModifierKeys& mods, ToolkitInputState& state,
                  ImGuiIO& io);

}  // namespace dgui
