#pragma once
// The toast: a pill above the footer for 2600 ms, at full strength for the
// first 2220 ms and fading over the last 380; removed on the first panel frame it is at
// least 2600 ms old.
//
// UI thread, inside the panel view.

#include <cstdint>

#include "app/box_app.hpp"

namespace doz::box {

// The fade for an age in milliseconds: 1 up to 2220, then linear down to 0 at 2600.
float toast_fade(int64_t age_ms);

void draw_toast(PanelView& v);

}  // namespace doz::box
