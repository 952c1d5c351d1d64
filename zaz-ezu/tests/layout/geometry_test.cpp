/*
 * Pins the numbers that place a tile on a bar and a panel on the screen. The tile rectangle from
 * anchor_tile is the kind of input panel_rect centres the panel over, with a size such as
 * panel_size gives, while resize_panel and parked_rect start from a rectangle that already exists.
 * These are checked with plain values in and expected rectangles out. PanelPlacement keeps state
 * between calls, so its test depends on the exact number and order of calls.
 */
#include "layout/geometry.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace doz::box {
namespace {

SlotInfo slot(float left, float limit) {
    SlotInfo s;
    s.left = left;
    s.limit = limit;
    // The same 40 goes into each slot, even for the bar 48 high, where the tile still comes out 44
    // high.
    s.bar_h = 40;
    return s;
}

TEST(TileAnchor, EdgeCases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        dgui::Rect bar;
        std::optional<float> notify;
        float inner_h, scale, button;
        std::optional<SlotInfo> slot;
        dgui::Rect want;
        float limit;
    };
    // With a slot the tile starts 4 points after its left edge: 1200 + 4 = 1204. Without one it
    // ends 4 before the limit: 1700 - 4 - 44 = 1652. A slot too close to its limit is pushed back
    // to end 2 before it: 1480 + 4 + 44 = 1528 passes 1500, so the tile ends at 1498. With neither
    // slot nor notify area the limit is 1920 - 240 = 1680, and a slot of NaN counts as no slot.
    // The left clamp wins over the limit: 120 - 4 - 42 = 74 becomes 104, and the tile then runs
    // past 120.
    const Case cases[] = {
        {"slot",
         {0, 1032, 1920, 1080},
         1700,
         48,
         1,
         44,
         slot(1200, 1500),
         {1204, 1034, 1248, 1078},
         1500},
        {"no slot",
         {0, 1032, 1920, 1080},
         1700,
         48,
         1,
         44,
         std::nullopt,
         {1652, 1034, 1696, 1078},
         1700},
        {"limit within tolerance",
         {0, 1032, 1920, 1080},
         1700,
         48,
         1,
         44,
         slot(1200, 30),
         {1204, 1034, 1248, 1078},
         1700},
        {"slot left near limit",
         {0, 1032, 1920, 1080},
         1700,
         48,
         1,
         44,
         slot(1480, 1500),
         {1454, 1034, 1498, 1078},
         1500},
        {"short task list",
         {0, 1032, 1920, 1080},
         1700,
         24,
         1,
         44,
         std::nullopt,
         {1666, 1042, 1696, 1070},
         1700},
        {"tall task list",
         {0, 1016, 1920, 1080},
         1700,
         64,
         1,
         44,
         std::nullopt,
         {1652, 1026, 1696, 1070},
         1700},
        {"dock of 40",
         {0, 1040, 1920, 1080},
         std::nullopt,
         40,
         1,
         44,
         slot(1200, 1500),
         {1204, 1040, 1246, 1080},
         1500},
        {"no notify area",
         {0, 1040, 1920, 1080},
         std::nullopt,
         40,
         1,
         44,
         std::nullopt,
         {1634, 1040, 1676, 1080},
         1680},
        {"slot not a number",
         {0, 1040, 1920, 1080},
         std::nullopt,
         40,
         1,
         44,
         slot(nan, nan),
         {1634, 1040, 1676, 1080},
         1680},
        {"scale 2",
         {0, 2080, 3840, 2160},
         3400,
         80,
         2,
         44,
         slot(2400, 3000),
         {1204, 1040, 1246, 1080},
         1500},
        {"left clamp",
         {100, 1040, 300, 1080},
         120,
         40,
         1,
         44,
         std::nullopt,
         {104, 1040, 146, 1080},
         120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bar, notify and slot go in as pixels and the result is in points, while button is
        // already in points: at scale 2 a slot at 2400 gives 2400 / 2 + 4 = 1204.
        auto a = anchor_tile({c.bar, c.notify, c.inner_h}, c.scale, c.button, c.slot);
        EXPECT_EQ(a.tile, c.want);
        EXPECT_EQ(a.right_limit, c.limit);
    }
}

TEST(PanelGeometry, SizeLimits) {
    struct Case {
        float sw, sh;
        uint32_t pw, ph;
        dgui::Size want;
    };
    // The width is capped at 1100 and at the screen width less 16, so 1000 gives 984. The height
    // is capped at the screen height less 40, so 1080 gives 1040. The two axes settle a conflict
    // differently: on a screen 200 high the minimum of 260 wins, although the panel then doesn't
    // fit.
    const Case cases[] = {
        {1920, 1080, 480, 520, {480, 520}},
        {1280, 1080, 2000, 520, {1100, 520}},
        {1000, 1080, 2000, 520, {984, 520}},
        {1920, 1080, 480, 100, {480, 260}},
        {1920, 1080, 100, 5000, {320, 1040}},
        // Narrower than 336 points: the maximum wins over the minimum.
        {300, 1080, 480, 520, {284, 520}},
        {300, 1080, 0, 520, {284, 520}},
        {1920, 200, 480, 520, {480, 260}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " " << c.pw << "x" << c.ph);
        EXPECT_EQ(panel_size(c.sw, c.sh, c.pw, c.ph), c.want);
    }
}

TEST(RectHit, TheBoxCountsAllFourEdgesAsInside) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const dgui::Rect r{10, 20, 110, 70};
    struct Case {
        dgui::Vec2 p;
        bool closed;  // contains_closed
        bool open;    // dgui::Rect::contains
    };
    // The two tests part on the right and bottom edges, which dgui::Rect::contains leaves out. A
    // NaN coordinate is outside for both.
    const Case cases[] = {
        {{10, 20}, true, true},        {{60, 45}, true, true},       {{110, 45}, true, false},
        {{60, 70}, true, false},       {{110, 70}, true, false},     {{9.99f, 45}, false, false},
        {{110.01f, 45}, false, false}, {{60, 70.01f}, false, false}, {{nan, 45}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
        EXPECT_EQ(contains_closed(r, c.p), c.closed);
        EXPECT_EQ(r.contains(c.p), c.open);
    }
}

TEST(PanelGeometry, PositionFollowsPlacedOrStored) {
    // The tile's centre is 1225, so a panel 480 wide starts at 1225 - 240 = 985.
    const dgui::Rect tile{1204, 1040, 1246, 1080};
    const dgui::Size size{480, 520};
    // Following: centred over the tile, 8 points above it.
    EXPECT_EQ(panel_rect(1920, 1080, size, std::nullopt, false, std::nullopt, tile),
              (dgui::Rect{985, 512, 1465, 1032}));
    // Near the right edge it ends 4 points before it.
    EXPECT_EQ(
        panel_rect(1920, 1080, size, std::nullopt, false, std::nullopt, {1900, 1040, 1944, 1080}),
        (dgui::Rect{1436, 512, 1916, 1032}));
    // A placed panel is kept on the screen.
    EXPECT_EQ(panel_rect(1920, 1080, size, dgui::Vec2{-50.0f, 5000.0f}, false, std::nullopt, tile),
              (dgui::Rect{4, 556, 484, 1076}));
    // An open panel keeps its stored rectangle; a closed one follows again.
    PanelGeometry stored{tile, {10, 20, 30, 40}, {}, false};
    // The stored rectangle comes back as it is, 20 by 20, and the size passed in is not applied to
    // it.
    EXPECT_EQ(panel_rect(1920, 1080, size, std::nullopt, true, stored, tile), stored.panel);
    EXPECT_EQ(panel_rect(1920, 1080, size, std::nullopt, false, stored, tile).x0, 985);
    // A screen too small for the panel pins it at the top edge.
    EXPECT_EQ(
        panel_rect(300, 200, {284, 260}, dgui::Vec2{100.0f, 100.0f}, false, std::nullopt, tile),
        (dgui::Rect{12, 4, 296, 264}));

    // The strip starts 8 points in and is 50 high. Its gap on the right depends on the panel's
    // width: 1465 - 1299 = 166 at width 480, but 560 - 338 = 222 at width 560.
    EXPECT_EQ(header_strip({985, 512, 1465, 1032}), (dgui::Rect{993, 512, 1299, 562}));
    EXPECT_EQ(header_strip({0, 0, 560, 600}), (dgui::Rect{8, 0, 338, 50}));
}

TEST(PanelGeometry, ResizeKeepsTheFarEdgeAtTheMinimum) {
    const dgui::Rect start{500, 300, 980, 820};
    struct Case {
        ResizeEdge edge;
        float dx, dy;
        dgui::Vec2 pos;
        uint32_t w, h;
    };
    // The dragged edge stops 2 points from the screen's edge: 1918 - 500 = 1418, which also shows
    // that the 1100 cap of panel_size doesn't apply here. At the minimum size the position has to
    // be worked back from the far edge, 980 - 320 = 660, or the panel would slide along with the
    // pointer.
    const Case cases[] = {
        {ResizeEdge::Right, 100, 0, {500, 300}, 580, 520},
        {ResizeEdge::Left, 300, 0, {660, 300}, 320, 520},     // keeps the right edge
        {ResizeEdge::Bottom, 0, -400, {500, 300}, 480, 260},  // keeps the top
        {ResizeEdge::Top, 0, 400, {500, 560}, 480, 260},      // keeps the bottom
        {ResizeEdge::TopLeft, -1000, -1000, {2, 2}, 978, 818},
        {ResizeEdge::BottomRight, 2000, 2000, {500, 300}, 1418, 778},
        {ResizeEdge::BottomLeft, -20.4f, 10.6f, {479.6f, 300}, 500, 531},
        {ResizeEdge::TopRight, -500, 0, {500, 300}, 320, 520},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.edge));
        auto r = resize_panel(start, c.edge, c.dx, c.dy, 1920, 1080);
        // The position keeps its fraction while the size is rounded: dragging left by 20.4 gives x
        // 479.6 and a width of 500.4, returned as 500.
        EXPECT_FLOAT_EQ(r.panel_pos.x, c.pos.x);
        EXPECT_FLOAT_EQ(r.panel_pos.y, c.pos.y);
        EXPECT_EQ(r.panel_width, c.w);
        EXPECT_EQ(r.panel_height, c.h);
    }
}

TEST(PanelGeometry, ParkedRectKeepsTheWholePixelSize) {
    EXPECT_EQ(parked_rect(std::nullopt, 1), (dgui::Rect{-32000, -32000, -31999, -31999}));
    // Each edge is rounded on its own. Rounding the width instead, 480.3 × 1.25 = 600.375, would
    // lose a pixel.
    PanelGeometry g{{}, {100.3f, 50.2f, 580.6f, 570.4f}, {}, false};
    // round(580.6 × 1.25) − round(100.3 × 1.25) = 726 − 125 = 601 px = 480.8 points.
    auto r = parked_rect(g, 1.25f);
    // One pixel is 0.8 points here, so a tolerance of 0.01 still catches a size that is one pixel
    // off.
    EXPECT_NEAR(r.x1 - r.x0, 601 / 1.25f, 0.01f);
    EXPECT_NEAR(r.y1 - r.y0, (713 - 63) / 1.25f, 0.01f);
    EXPECT_LT(r.x0, kParkedTest);
}

TEST(PanelPlacement, MovesOnChangeAndChecksEverySixtiethCall) {
    PanelPlacement p;
    std::optional<dgui::IRect> real = dgui::IRect::from_edges(985, 512, 1465, 1032);
    int reads = 0;
    // Counting the reads shows when place looks at the real window and when it relies on what it
    // remembers.
    auto read = [&] {
        ++reads;
        return real;
    };
    const dgui::Rect r{985, 512, 1465, 1032};
    // The result is a position and a size, whereas from_edges above takes four edges.
    EXPECT_EQ(p.place(r, 1, false, read), (dgui::IRect{985, 512, 480, 520}));
    int moves = 0;
    // An unchanged rectangle gives no move, and up to call 59 the real window isn't read either.
    for (int i = 2; i <= 59; ++i)
        moves += p.place(r, 1, false, read).has_value();
    EXPECT_EQ(moves, 0);
    EXPECT_EQ(reads, 0);
    // Call 60 compares with the real window: within 2 pixels nothing happens.
    real = dgui::IRect::from_edges(987, 510, 1465, 1032);
    EXPECT_FALSE(p.place(r, 1, false, read));
    EXPECT_EQ(reads, 1);
    // Moved by someone else: call 120 puts it back.
    real = dgui::IRect::from_edges(0, 0, 480, 520);
    // The window is already in the wrong place during these calls, but none of them notices,
    // because the next comparison is due at call 120.
    for (int i = 61; i <= 119; ++i)
        EXPECT_FALSE(p.place(r, 1, false, read));
    EXPECT_EQ(p.place(r, 1, false, read), (dgui::IRect{985, 512, 480, 520}));

    // keep_size moves without resizing, even when the rectangle's size differs.
    EXPECT_EQ(p.place({1000.4f, 600, 1200, 700}, 1, true, read),
              (dgui::IRect{1000, 600, 480, 520}));
    // Degenerate sizes become 1.
    PanelPlacement q;
    EXPECT_EQ(q.place({kParkedPos, kParkedPos, kParkedPos + 1, kParkedPos + 1}, 1, false, read),
              (dgui::IRect{-32000, -32000, 1, 1}));
}

}  // namespace
}  // namespace doz::box
