#pragma once
// One frame of the box: the window set-up, the show signal, the scale, the timers and
// files, the traces, the taskbar geometry, the pointer and keys, the tile, the panel
// window's placement, the panel view, the action queue and the pacing of the next frame.
// Everything periodic in the box happens here.
//
// UI thread only.

#include <cstdint>

#include "app/box_app.hpp"

namespace doz::box {

inline constexpr int kPaceActiveMs = 16;
inline constexpr int kPaceNearMs = 45;
inline constexpr int kPaceNoWindowMs = 60;
inline constexpr int kPaceIdleMs = 200;
inline constexpr int kPaceNoTaskbarMs = 400;
inline constexpr float kNearTilePoints = 24;
// The update's timers.
inline constexpr int64_t kHeartbeatMs = 1000;
inline constexpr int64_t kStampPollMs = 1000;
inline constexpr int64_t kUiFileMs = 1000;
inline constexpr int64_t kSlotReadMs = 400;
inline constexpr int64_t kDelayedSaveMs = 300;

// The delay of the next frame while the panel is open and no drag runs: the nearest
// timer (the desktop's input and the workers wake the loop on their own).
// `placed`: a frame has placed the tile and the panel (their geometry is saved on a timer).
int open_panel_pace(const FrameTimers& timers, const PressState& press, const PanelState& panel,
                    bool placed, int64_t now);

void box_update(BoxApp& app, const BoxFrameInput& in);

// The tile's window follows the frame's rectangle, visibility and open state; a new
// bitmap only when the look or the size changes.
void tile_update(BoxApp& app, const dgui::Rect& rect, float scale, bool open, bool visible);

}  // namespace doz::box
