/*
 * Translates a slice of queued input into ImGui's IO fields: one function sets the frame's time
 * step, the other the keys, modifiers, buttons, text and wheel.
 */
#include "toolkit_input.hpp"

#include <algorithm>

namespace dgui {

namespace {

// Unset modifier indices are -1 and are skipped by the range check.
bool held(const ImGuiIO& io, const int (&keys)[2]) {
    for (int k : keys) {
        if (k >= 0 && k < int(IM_ARRAYSIZE(io.KeysDown)) && io.KeysDown[k])
            return true;
    }
    return false;
}

}  // namespace

void advance_toolkit_clock(double& clock, const InputSlice& slice, bool backlog, double now,
                           ImGuiIO& io) {
    const double target = backlog || !slice.buttons.empty() ? slice.last_time_secs : now;
    // ImGui needs a positive step. From clock 10.00, an event at 10.02 gives 0.02, while a target
    // of 9.90 gives 0.0001.
    io.DeltaTime = float(std::max(target - clock, 1e-4));
    clock += double(io.DeltaTime);
}

void feed_toolkit(const InputSlice& slice, const ModifierKeys& mods, ToolkitInputState& state,
                  ImGuiIO& io) {
    for (auto [key, down] : slice.keys) {
        if (key >= 0 && key < int(IM_ARRAYSIZE(io.KeysDown)))
            io.KeysDown[key] = down;
    }
    // Read after the slice's keys are applied, so a modifier pressed in this slice already counts.
    io.KeyCtrl = held(io, mods.ctrl);
    io.KeyShift = held(io, mods.shift);
    io.KeyAlt = held(io, mods.alt);
    io.KeySuper = held(io, mods.super);
    for (auto [button, down] : slice.buttons) {
        if (button >= 0 && button < int(IM_ARRAYSIZE(state.buttons_down)))
            state.buttons_down[button] = down;
    }
    // Copies the whole kept state, so a button held since an earlier slice stays down.
    for (int i = 0; i < int(IM_ARRAYSIZE(state.buttons_down)); ++i)
        io.MouseDown[i] = state.buttons_down[i];
    for (char32_t c : slice.text)
        io.AddInputCharacter(static_cast<unsigned int>(c));
    io.MouseWheelH += slice.wheel_lines.x;
    io.MouseWheel += slice.wheel_lines.y;
}

}  // namespace dgui
