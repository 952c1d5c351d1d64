#pragma once
// Where the tile sits on the taskbar and where the panel goes: the pure arithmetic of
// anchoring (on a dock along any screen edge, or floating without one), panel size and
// position, the header strip, resizing, parking and the panel window's placement record.
// Positions are logical points of the primary screen unless a name says pixels.
//
// Pure; the UI thread owns the placement record.

#include <cstdint>
#include <functional>
#include <optional>

#include "ddesk/geometry.hpp"
#include "host/host_files.hpp"

namespace doz::box {

inline constexpr float kSlotGap = 4;
inline constexpr float kNotifyFallback = 240;
inline constexpr float kSlotTolerance = 40;
inline constexpr float kTileMinSide = 28;
inline constexpr float kTileMaxSide = 60;
inline constexpr float kTileMaxWidth = 44;
inline constexpr float kPanelMinW = 320;
inline constexpr float kPanelMinH = 260;
inline constexpr float kPanelMaxW = 1100;
inline constexpr float kScreenMarginW = 16;
inline constexpr float kScreenMarginH = 40;
inline constexpr float kScreenEdge = 4;
inline constexpr float kPanelTileGap = 8;
inline constexpr float kHeaderHeight = 50;
inline constexpr float kDragThreshold = 6;
inline constexpr float kResizeThreshold = 5;
inline constexpr int kDoubleClickMs = 350;
inline constexpr float kParkedPos = -32000;
inline constexpr float kParkedTest = -30000;

// Whether `p` lies in `r` or on one of its edges. The box's hit tests count the right and
// bottom edges as inside, unlike dgui::Rect::contains.
inline bool contains_closed(const dgui::Rect& r, dgui::Vec2 p) {
    return p.x >= r.x0 && p.x <= r.x1 && p.y >= r.y0 && p.y <= r.y1;
}

// The screen edge the taskbar lies on. A floating tile opens its panel as one on the
// bottom edge does.
enum class DockEdge : uint8_t { bottom, top, left, right };

inline bool edge_horizontal(DockEdge e) {
    return e == DockEdge::bottom || e == DockEdge::top;
}

struct PanelGeometry {
    dgui::Rect tile;
    dgui::Rect panel;
    dgui::Rect header;
    bool bar_hidden = false;
};

enum class ResizeEdge : uint8_t {
    Top,
    Bottom,
    Left,
    Right,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight
};

// What the desktop told about the taskbar, in physical pixels.
struct TaskbarPixels {
    dgui::Rect bar;                    // the dock's rectangle
    std::optional<float> notify_left;  // left edge of its notify area, when it has one
    float inner_h = 0;                 // inner height, the bar's own when unknown
};

struct TileAnchor {
    dgui::Rect tile;
    float right_limit = 0;  // R, points
};

// The tile's rectangle on the taskbar for a preferred button size (points). Along a
// side dock the same rule runs turned a quarter: the slot and the notify-area fallback
// count down the dock, the inner height is the dock's width, and the tile is `side` wide
// and `w` high.
TileAnchor anchor_tile(const TaskbarPixels& bar, float scale, float button_size,
                       const std::optional<SlotInfo>& slot, DockEdge edge = DockEdge::bottom);

// The floating tile of a desktop without a dock: the tile's size for the button size, in
// the bottom-right corner of the work area (points), 4 points in from both edges.
dgui::Rect floating_tile(const dgui::Rect& work_area, float button_size);

// The panel's size on a screen of sw × sh points. Below 336 points of width the maximum
// falls under the minimum; the maximum then wins.
dgui::Size panel_size(float sw, float sh, uint32_t panel_width, uint32_t panel_height);

// The panel's rectangle: a placed panel kept on screen; an open panel keeps its stored
// rectangle; otherwise on the screen side of the tile, 8 points from it: centred above a
// tile on the bottom edge, below one on the top edge, beside one on a side edge (centred
// on it vertically), and kept 4 points inside the screen.
dgui::Rect panel_rect(float sw, float sh, dgui::Size size, std::optional<dgui::Vec2> panel_pos,
                      bool open, const std::optional<PanelGeometry>& stored, const dgui::Rect& tile,
                      DockEdge edge = DockEdge::bottom);

// The header drag strip of a panel rectangle.
dgui::Rect header_strip(const dgui::Rect& panel);

// The off-screen rectangle of a parked panel, keeping the stored panel's size in whole
// pixels.
dgui::Rect parked_rect(const std::optional<PanelGeometry>& stored, float scale);

// The result of dragging a panel edge by (dx, dy) from `start`.
struct ResizeResult {
    dgui::Vec2 panel_pos;
    uint32_t panel_width = 0;
    uint32_t panel_height = 0;
};
ResizeResult resize_panel(const dgui::Rect& start, ResizeEdge edge, float dx, float dy, float sw,
                          float sh);

// Placement record of the panel window: moves only on change, and every 60th call
// checks the real window against what was applied.
struct PanelPlacement {
    bool placed = false;
    dgui::IRect placed_rect;
    uint32_t place_calls = 0;

    // The move to make for `r` at `scale`, or nullopt. `keep_size` keeps the last size
    // and changes only the position. `real_rect` reads the window's rectangle.
    std::optional<dgui::IRect> place(const dgui::Rect& r, float scale, bool keep_size,
                                     const std::function<std::optional<dgui::IRect>()>& real_rect);
};

using dgui::round_px;

}  // namespace doz::box
