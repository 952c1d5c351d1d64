#pragma once
// The island's frame steps around the drawing, as free functions of the app, and the
// constants they work by. DozadaApp::begin_frame and end_frame (app/frame.cpp) run them.
//
// Threads: the GUI thread only.

#include <chrono>
#include <optional>

#include "ddesk/geometry.hpp"

namespace doz::dozada {

// Focus lost this long collapses the panel.
inline constexpr std::chrono::milliseconds kFocusLossCollapse{260};
// The resize grip: its side in points, the largest step per frame and the size bounds.
inline constexpr float kGripSize = 16.0f;
inline constexpr float kGripMaxStep = 60.0f;
inline constexpr float kPanelMinWidth = 320.0f, kPanelMaxWidth = 720.0f;
inline constexpr float kPanelMinHeight = 260.0f, kPanelMaxHeight = 900.0f;
// Delays of the next frame.
inline constexpr int kAnimatingFrameMs = 16;
// What moves on its own in the open panel (the media position, the pulse under it).
inline constexpr int kExpandedFrameMs = 120;
inline constexpr int kPulseFrameMs = 50;
inline constexpr int kParkedFrameMs = 700;

// What the redraw schedule reads.
struct RedrawState {
    bool expanded = false;
    float expand_t = 0;
    bool banner_or_pulse = false;
    int local_millisecond = 0;  // 0..999 of the local clock
    int local_second = 0;       // 0..59 of the local clock
    // Something shown or decided turns over with every second (else with the minute).
    bool each_second = false;
    // The nearest timer's deadline from now, when one runs.
    std::optional<int> timer_ms{};
};
// The delay of the one redraw request that ends a frame: while nothing animates, the
// next clock second or minute, or the nearest timer when that comes first.
int redraw_delay_ms(const RedrawState& s);

// The panel size after one frame of grip dragging by `delta` points (each axis limited
// to one step, the result to the size bounds).
dgui::Vec2 resize_panel(dgui::Vec2 size, dgui::Vec2 delta);

}  // namespace doz::dozada
