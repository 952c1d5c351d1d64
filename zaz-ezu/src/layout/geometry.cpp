/*
 * Computes in logical points where a small tile sits on a dock or in a screen corner and where a
 * larger panel opens beside it, then turns rectangles into whole physical pixels. anchor_tile or
 * floating_tile gives the tile, panel_size the panel's size, and panel_rect combines the two.
 * PanelPlacement::place comes last: it scales, rounds and tells whether the window has to be moved
 * at all. It remembers the last placement; the other functions keep nothing between calls.
 */
#include "layout/geometry.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

namespace doz::box {

namespace {

// Its own inverse, so the same swap leads into the horizontal layout and back out.
dgui::Rect transposed(const dgui::Rect& r) {
    return {r.y0, r.x0, r.y1, r.x1};
}

float tile_side(float button_size) {
    return std::min(std::max(button_size, kTileMinSide), kTileMaxSide);
}

TileAnchor anchor_along(const TaskbarPixels& bar, float scale, float button_size,
                        const std::optional<SlotInfo>& slot) {
    const float L = bar.bar.x0 / scale;
    const float top = bar.bar.y0 / scale;
    const float bottom = bar.bar.y1 / scale;
    const float notify =
        bar.notify_left ? *bar.notify_left / scale : bar.bar.x1 / scale - kNotifyFallback;

    float size = button_size;
    // The inner height can only shrink the tile: 30 pixels at scale 1.5 are 20 points, which cap a
    // 32-point button. tile_side still applies its minimum afterwards.
    if (bar.inner_h > 0 && bar.inner_h / scale < size)
        size = bar.inner_h / scale;
    const float side = tile_side(size);
    const float w = std::min(side + 2, kTileMaxWidth);

    // A limit or left that is not a number fails its test and falls back.
    const float R = slot && slot->limit / scale > L + kSlotTolerance ? slot->limit / scale : notify;
    // With a usable slot the tile starts just after its left end, pulled back if needed to end 2
    // points before the limit. Otherwise it is set against the limit from the right. In the clamp
    // that follows, the lower bound is applied last, so on a dock too short for the tile the
    // dock's start wins.
    float x = slot && slot->left > 0 ? std::min(slot->left / scale + kSlotGap, R - w - 2)
                                     : R - w - kSlotGap;
    // Inside the dock, whatever the slot says.
    x = std::max(std::min(x, bar.bar.x1 / scale - w - kSlotGap), L + kSlotGap);
    const float y = (top + bottom) / 2 - side / 2;
    return {{x, y, x + w, y + side}, R};
}

}  // namespace

TileAnchor anchor_tile(const TaskbarPixels& bar, float scale, float button_size,
                       const std::optional<SlotInfo>& slot, DockEdge edge) {
    if (edge_horizontal(edge))
        return anchor_along(bar, scale, button_size, slot);
    // A side dock's notify area would sit at its lower end; none is known on this desktop.
    TaskbarPixels down{transposed(bar.bar), std::nullopt, bar.inner_h};
    // For a side dock the slot's left and limit are thus read as distances down the screen.
    TileAnchor a = anchor_along(down, scale, button_size, slot);
    // Only the tile is swapped back; the limit beside it stays a position along the dock, here a y
    // coordinate.
    a.tile = transposed(a.tile);
    return a;
}

dgui::Rect floating_tile(const dgui::Rect& work_area, float button_size) {
    // Sized like an anchored tile, but with no inner height to cap it.
    const float side = tile_side(button_size);
    const float w = std::min(side + 2, kTileMaxWidth);
    const float x = work_area.x1 - kScreenEdge - w;
    const float y = work_area.y1 - kScreenEdge - side;
    return {x, y, x + w, y + side};
}

dgui::Size panel_size(float sw, float sh, uint32_t panel_width, uint32_t panel_height) {
    // Not std::clamp: on a screen narrower than 336 points the upper bound is below the
    // lower one.
    const float max_w = std::min(sw - kScreenMarginW, kPanelMaxW);
    const float pw = std::min(max_w, std::max(kPanelMinW, float(panel_width)));
    // The opposite of the width: the upper bound is raised to the minimum, so on a very short
    // screen the panel keeps kPanelMinH and may be taller than the screen allows.
    const float max_h = std::max(sh - kScreenMarginH, kPanelMinH);
    const float ph = std::min(max_h, std::max(kPanelMinH, float(panel_height)));
    return {pw, ph};
}

// An explicit position comes first, then the stored rectangle while the panel is open, and only
// then a place worked out from the tile.
dgui::Rect panel_rect(float sw, float sh, dgui::Size size, std::optional<dgui::Vec2> panel_pos,
                      bool open, const std::optional<PanelGeometry>& stored, const dgui::Rect& tile,
                      DockEdge edge) {
    // When the panel is larger than the screen, the bound falls back to kScreenEdge, so the top
    // left corner stays visible and the overflow goes right and down.
    const float max_left = std::max(sw - size.w - kScreenEdge, kScreenEdge);
    const float max_top = std::max(sh - size.h - kScreenEdge, kScreenEdge);
    auto within = [](float v, float hi) { return std::min(std::max(v, kScreenEdge), hi); };
    float left, top;
    if (panel_pos) {
        left = std::min(std::max(panel_pos->x, kScreenEdge), max_left);
        top = std::min(std::max(panel_pos->y, kScreenEdge),
                       std::max(sh - size.h - kScreenEdge, kScreenEdge));
    } else if (open && stored) {
        // Returned whole, ignoring `size`, so an open panel neither jumps nor resizes when the
        // tile moves.
        return stored->panel;
    } else if (edge_horizontal(edge)) {
        left = std::max((tile.x0 + tile.x1) / 2 - size.w / 2, kScreenEdge);
        left = std::min(left, max_left);
        // The panel opens away from the dock: above the tile for a bottom dock, below it for a top
        // one. If there is too little room, the screen bound wins and the panel may cover the
        // tile.
        top = edge == DockEdge::bottom ? std::max(tile.y0 - kPanelTileGap - size.h, kScreenEdge)
                                       : within(tile.y1 + kPanelTileGap, max_top);
    } else {
        top = within((tile.y0 + tile.y1) / 2 - size.h / 2, max_top);
        left = edge == DockEdge::left ? within(tile.x1 + kPanelTileGap, max_left)
                                      : within(tile.x0 - kPanelTileGap - size.w, max_left);
    }
    return {left, top, left + size.w, top + size.h};
}

dgui::Rect header_strip(const dgui::Rect& panel) {
    // The part kept free at the right depends on the width: a panel from 0 to 600 gives a strip
    // from 8 to 378, one from 0 to 400 a strip from 8 to 234.
    const float reserve = panel.width() >= 560 ? 214 : 158;
    return {panel.x0 + 8, panel.y0, panel.x1 - reserve - 8, panel.y0 + kHeaderHeight};
}

dgui::Rect parked_rect(const std::optional<PanelGeometry>& stored, float scale) {
    if (!stored)
        return {kParkedPos, kParkedPos, kParkedPos + 1, kParkedPos + 1};
    const dgui::Rect& p = stored->panel;
    // Both edges are rounded before subtracting, as place() does, so the parked window has the
    // shown panel's pixel size. Scaling the width directly could differ by a pixel.
    const float w = float(round_px(double(p.x1) * scale) - round_px(double(p.x0) * scale)) / scale;
    const float h = float(round_px(double(p.y1) * scale) - round_px(double(p.y0) * scale)) / scale;
    return {kParkedPos, kParkedPos, kParkedPos + w, kParkedPos + h};
}

ResizeResult resize_panel(const dgui::Rect& start, ResizeEdge edge, float dx, float dy, float sw,
                          float sh) {
    float x0 = start.x0, y0 = start.y0, x1 = start.x1, y1 = start.y1;
    const bool moves_left =
        edge == ResizeEdge::Left || edge == ResizeEdge::TopLeft || edge == ResizeEdge::BottomLeft;
    const bool moves_right = edge == ResizeEdge::Right || edge == ResizeEdge::TopRight ||
                             edge == ResizeEdge::BottomRight;
    const bool moves_top =
        edge == ResizeEdge::Top || edge == ResizeEdge::TopLeft || edge == ResizeEdge::TopRight;
    const bool moves_bottom = edge == ResizeEdge::Bottom || edge == ResizeEdge::BottomLeft ||
                              edge == ResizeEdge::BottomRight;
    if (moves_left)
        x0 += dx;
    if (moves_right)
        x1 += dx;
    if (moves_top)
        y0 += dy;
    if (moves_bottom)
        y1 += dy;
    // The minimum is restored on the side being dragged, so the opposite edge stays where it was.
    if (x1 - x0 < kPanelMinW) {
        if (moves_left)
            x0 = x1 - kPanelMinW;
        else
            x1 = x0 + kPanelMinW;
    }
    if (y1 - y0 < kPanelMinH) {
        if (moves_top)
            y0 = y1 - kPanelMinH;
        else
            y1 = y0 + kPanelMinH;
    }
    // The screen bounds come after the minimum size and win over it.
    x1 = std::min(x1, sw - 2);
    y1 = std::min(y1, sh - 2);
    x0 = std::max(x0, 2.0f);
    y0 = std::max(y0, 2.0f);
    auto to_u32 = [](float v) -> uint32_t {
        double r = std::round(double(v));
        // Written as a negated test so that not-a-number also gives 0; converting it or a negative
        // value to unsigned would be undefined.
        if (!(r > 0))
            return 0;
        return r >= 4294967295.0 ? UINT32_MAX : uint32_t(r);
    };
    return {{x0, y0}, to_u32(x1 - x0), to_u32(y1 - y0)};
}

// nullopt means the window can be left alone. A returned rectangle is recorded as placed at once,
// so the caller is expected to apply it.
std::optional<dgui::IRect> PanelPlacement::place(
    const dgui::Rect& r, float scale, bool keep_size,
    const std::function<std::optional<dgui::IRect>()>& real_rect) {
    const int x = round_px(double(r.x0) * scale), y = round_px(double(r.y0) * scale);
    int right, bottom;
    if (keep_size && placed) {
        // Shifts the old far edges by the same distance as the near ones: if x goes from 100 to
        // 103, a right edge at 500 becomes 503. Rounding the scaled edges anew could change the
        // size by a pixel during a move. The 64-bit step keeps the intermediate from overflowing.
        right = int(int64_t(x) - placed_rect.x + placed_rect.right());
        bottom = int(int64_t(y) - placed_rect.y + placed_rect.bottom());
    } else {
        right = round_px(double(r.x1) * scale);
        bottom = round_px(double(r.y1) * scale);
    }
    ++place_calls;
    const dgui::IRect want = dgui::IRect::from_edges(x, y, right, bottom);
    if (placed && want == placed_rect) {
        // Every call counts, but the real window is queried only when an unchanged request falls
        // on a multiple of 60.
        if (place_calls % 60 != 0)
            return std::nullopt;
        // Without a real rectangle, or with an edge more than 2 pixels off, control falls through
        // and the same place is handed out again.
        if (auto real = real_rect ? real_rect() : std::nullopt) {
            auto near = [](int a, int b) { return std::abs(int64_t(a) - b) <= 2; };
            if (near(real->x, want.x) && near(real->y, want.y) &&
                near(real->right(), want.right()) && near(real->bottom(), want.bottom()))
                return std::nullopt;
        }
    }
    placed = true;
    placed_rect = want;
    int64_t w = int64_t(right) - x, h = int64_t(bottom) - y;
    // Empty or inverted extents become 1 pixel, while placed_rect keeps the raw request so that
    // the next identical call still compares equal.
    return dgui::IRect{x, y, w < 2 ? 1 : int(w), h < 2 ? 1 : int(h)};
}

}  // namespace doz::box
