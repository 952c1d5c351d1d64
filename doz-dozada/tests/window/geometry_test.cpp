/*
 * Checks the arithmetic that places the island's window on a monitor and lays out the capsule and
 * panel inside it. Tests start from a default GeometryInput, change a few fields and compare the
 * result of dozada_geometry with numbers worked out by hand. Sizes are given in points and
 * multiplied by the scale, then rounded to pixels. The expansion value t runs from 0, collapsed,
 * to 1, expanded; step_expand moves it frame by frame, and the geometry is computed from whatever
 * value it has.
 */
#include "window/geometry.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace doz::dozada {
namespace {

dgui::Rect R(float x0, float y0, float x1, float y1) {
    return {x0, y0, x1, y1};
}

// The window rectangle is in screen pixels, while capsule and panel are relative to the window's
// top left corner. Collapsed, the 300 wide capsule is centred on 960, so x starts at 810.
// Expanded, the window is 388 wide and the capsule sits (388 - 300) / 2 = 44 in from its left
// edge. It therefore stays at 766 + 44 = 810 on screen and does not jump as the panel opens.
TEST(IslandGeometry, WorkedExampleCollapsedAndExpanded) {
    GeometryInput in;  // defaults, 96 DPI, 1920 x 1080 at the origin
    DozadaGeometry g = dozada_geometry(in);
    EXPECT_EQ(g.window_rect, (dgui::IRect::from_edges(810, 8, 1110, 42)));
    EXPECT_EQ(g.capsule_rect, R(0, 0, 300, 34));
    EXPECT_EQ(g.corner_radius, 17);
    EXPECT_FALSE(g.has_panel);
    EXPECT_EQ(g.panel_rect, R(0, 0, 0, 0));

    in.expand_t = 1.0f;
    in.expanded = true;
    g = dozada_geometry(in);
    EXPECT_EQ(g.window_rect, (dgui::IRect::from_edges(766, 8, 1154, 478)));
    EXPECT_EQ(g.capsule_rect, R(44, 0, 344, 34));
    EXPECT_TRUE(g.has_panel);
    EXPECT_EQ(g.panel_rect, R(0, 34, 388, 470));
    EXPECT_EQ(g.corner_radius, 14);
}

// 144 / 96 gives scale 1.5, so 300 x 34 becomes 450 x 51. The gap of 8 above the capsule becomes
// 12 and is measured from the top of the work area, not of the monitor.
TEST(IslandGeometry, HighDpiCollapsedCapsule) {
    GeometryInput in;
    in.scale = scale_for_dpi(144);
    in.work_rect = dgui::IRect::from_edges(0, 30, 1920, 1080);  // a top panel of 30 pixels
    DozadaGeometry g = dozada_geometry(in);
    EXPECT_FLOAT_EQ(g.scale, 1.5f);
    EXPECT_EQ(g.window_rect.w, 450);
    EXPECT_EQ(g.window_rect.h, 51);
    EXPECT_EQ(g.window_rect.y, 30 + 12);
    EXPECT_EQ(g.window_rect.x, 960 - 225);
    EXPECT_EQ(g.corner_radius, 26);  // half the 51-pixel capsule, halves away from zero
}

// The panel gets the smaller of its scaled setting and the room the monitor leaves. All monitors
// here start at x 0, so for a centred window the left and right edges add up to the monitor's
// right edge.
TEST(IslandGeometry, PanelLimitedByMonitor) {
    struct Case {
        const char* name;
        dgui::IRect monitor;
        float scale, panel_w, panel_h;
        int32_t want_w, want_h;  // expanded window, pixels
    };
    const Case cases[] = {
        // 1280 - 16 = 1264 > 720: the setting wins.
        {"narrow, scale 1", {0, 0, 1280, 1024}, 1.0f, 720, 436, 720, 34 + 436},
        // min(1440, 1280 - 32) = 1248.
        {"narrow, scale 2", {0, 0, 1280, 2000}, 2.0f, 720, 436, 1248, 68 + 872},
        // 900 - 120 = 780 below the capsule.
        {"short", {0, 0, 1920, 900}, 1.0f, 388, 900, 388, 34 + 780},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeometryInput in;
        in.monitor_rect = in.work_rect = c.monitor;
        in.scale = c.scale;
        in.panel_width = c.panel_w;
        in.panel_height = c.panel_h;
        in.expand_t = 1.0f;
        in.expanded = true;
        DozadaGeometry g = dozada_geometry(in);
        EXPECT_EQ(g.window_rect.w, c.want_w);
        EXPECT_EQ(g.window_rect.h, c.want_h);
        // Centred on the monitor.
        EXPECT_LE(std::abs((g.window_rect.x + g.window_rect.right()) - c.monitor.right()), 1);
    }
}

TEST(IslandGeometry, TinyMonitorRaisesWindowToMinimumStillCentred) {
    GeometryInput in;
    in.monitor_rect = in.work_rect =
        dgui::IRect::from_edges(1000, 0, 1100, 100);  // 100 x 100 beside another
    for (float t : {0.0f, 1.0f}) {
        SCOPED_TRACE(t);
        in.expand_t = t;
        in.expanded = t > 0;
        DozadaGeometry g = dozada_geometry(in);
        EXPECT_GE(g.window_rect.w, kMinWindowWidth);
        EXPECT_GE(g.window_rect.h, kMinWindowHeight);
        // Twice the monitor's centre of 1050. A window held to the monitor's left edge instead of
        // its centre would miss this sum.
        EXPECT_EQ(g.window_rect.x + g.window_rect.right(), 1000 + 1100);
        // With so little room, a size computed by subtraction could go negative; the rectangles
        // may be empty but not inverted.
        EXPECT_GE(g.capsule_rect.x1, g.capsule_rect.x0);
        EXPECT_GE(g.panel_rect.y1, g.panel_rect.y0);
    }
}

TEST(IslandGeometry, HalfwayPanelSlidesUpAndHasPanelRule) {
    GeometryInput in;
    // The expanded flag keeps its default, so the panel here comes from t alone.
    in.expand_t = 0.5f;
    DozadaGeometry g = dozada_geometry(in);
    EXPECT_TRUE(g.has_panel);
    EXPECT_EQ(g.window_rect.w, 344);           // 300 + 88 / 2
    EXPECT_EQ(g.window_rect.h, 34 + 218);      // 436 / 2
    EXPECT_FLOAT_EQ(g.panel_rect.y0, 34 + 4);  // 8 points below at t 0, 0 at t 1
    // The radius goes from 17 to 14 as t rises. Halfway it is 15.5, which rounds to 16.
    EXPECT_EQ(g.corner_radius, round_px((0.5f * 3 + 14)));

    in.expand_t = 0.02f;  // not yet past the threshold ...
    EXPECT_FALSE(dozada_geometry(in).has_panel);
    in.expanded = true;  // ... but expanded
    EXPECT_TRUE(dozada_geometry(in).has_panel);
    in.parked = true;  // while parked only t counts
    EXPECT_FALSE(dozada_geometry(in).has_panel);
}

// 2.5 must give 3, where rounding halves to even would give 2. The huge, infinite and NaN inputs
// matter because casting them straight to int32_t is undefined behaviour in C++.
TEST(IslandGeometry, PxRoundsHalvesAwaySaturatesAndZeroesNan) {
    struct Case {
        float v;
        int32_t want;
    };
    const Case cases[] = {
        {0.5f, 1},
        {-0.5f, -1},
        {1.49f, 1},
        {2.5f, 3},
        {-2.5f, -3},
        {3e9f, std::numeric_limits<int32_t>::max()},
        {-3e9f, std::numeric_limits<int32_t>::min()},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::max()},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(round_px(c.v), c.want) << c.v;
}

// NaN fails every ordering comparison, so a clamp built on less-than alone would let it through. A
// NaN expansion counts as 0 and a NaN scale as 1.
TEST(IslandGeometry, NanAndOutOfRangeInputsStayFinite) {
    GeometryInput in;
    in.expand_t = std::numeric_limits<float>::quiet_NaN();
    in.scale = std::numeric_limits<float>::quiet_NaN();
    DozadaGeometry g = dozada_geometry(in);
    EXPECT_EQ(g.window_rect,
              (dgui::IRect::from_edges(810, 8, 1110, 42)));  // as collapsed at scale 1

    in.expand_t = 7.0f;  // clamped to 1
    in.scale = 0.5f;     // floored at 1
    g = dozada_geometry(in);
    EXPECT_EQ(g.window_rect, (dgui::IRect::from_edges(766, 8, 1154, 478)));
    EXPECT_FLOAT_EQ(g.scale, 1.0f);
}

// The expansion is left at its default, yet the size is that of the open window: 388 * 1.5 = 582
// wide and 51 + 654 = 705 high. Only the position moves, far off to the upper left.
TEST(IslandGeometry, ParkedRectangleKeepsExpandedSize) {
    GeometryInput in;
    in.scale = 1.5f;
    dgui::IRect r = parked_window_rect(in);
    EXPECT_EQ(r, (dgui::IRect::from_edges(-32000, -32000, -32000 + 582, -32000 + 51 + 654)));
}

TEST(IslandGeometry, ExpansionReachesExactlyOneAndZero) {
    float t = 0.0f;
    int frames = 0;
    // The exact float comparison ends the loop only if a step lands on 1 itself instead of
    // creeping towards it. The frame cap turns a step that never arrives into a failed check
    // rather than a hang.
    while (t != 1.0f && frames < 100) {
        t = step_expand(t, true, false);
        ++frames;
    }
    EXPECT_EQ(t, 1.0f);
    EXPECT_GT(frames, 5);
    EXPECT_LT(frames, 20);

    // Parked pulls it back to 0 even while expanded.
    frames = 0;
    // Continues from the fully open value, with the expanded argument still true, so the parked
    // argument has to override it.
    while (t != 0.0f && frames < 100) {
        t = step_expand(t, true, true);
        ++frames;
    }
    EXPECT_EQ(t, 0.0f);
    EXPECT_LT(frames, 20);
    EXPECT_EQ(step_expand(0.995f, true, false), 1.0f);  // within 0.008 after the step
}

}  // namespace
}  // namespace doz::dozada
