#pragma once
// When the panel opens and closes by itself, and what the keys do while it is open: the
// hover-open and leave-close timers, a click outside, Esc (dialog, then menu, then the
// panel) and the selection keys of the panel window.
//
// UI thread only; part of the update (app/update.hpp).

#include <optional>
#include <vector>

#include "app/box_app.hpp"
#include "tile/tile_shared.hpp"

namespace doz::box {

inline constexpr int64_t kHoverOpenMs = 110;
inline constexpr int64_t kLeaveCloseMs = 320;

// The edge or corner of `r` that (x, y) lies on, within 5 points inside the edges.
std::optional<ResizeEdge> panel_edge_hit(const dgui::Rect& r, float x, float y);

// This frame's pointer and button facts, in points.
struct PressFrame {
    std::optional<dgui::Vec2> p;
    bool tile_hovered = false;
    bool in_panel = false;
    bool down = false;
    bool pressed = false;
    bool released = false;
    bool esc_pressed = false;
};

// Reads the edges against the last frame and does the press bookkeeping (who owns the
// press, whether it became busy); stores this frame's button and Esc states. `press_again`
// takes a press that is down already once more, at `p`.
PressFrame press_bookkeeping(PressState& press, const PanelState& panel, const PanelWindow& window,
                             const Drags& drags, std::optional<dgui::Vec2> p, bool down,
                             bool press_again, bool esc_down, const dgui::Rect& panel_rect);

// After the panel's pointer step: an outside press closes the open menu, then the rules
// for an open panel (Esc, click outside, leave timer) or for a closed one (hover open).
void open_close_rules(BoxApp& app, const PressFrame& f, int64_t now_ms);

// The key events of the panel window, only while the panel is open. The first Esc event
// of a press the polled state already acted on is skipped, so one press acts once.
void panel_keys(BoxApp& app, const std::vector<BoxKey>& keys);

}  // namespace doz::box
