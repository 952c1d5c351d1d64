#include "tile/tile_paint.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace doz::box {
namespace {

TEST(TilePaint, FullCoverageBackgroundByStateAndTheme) {
    struct Case {
        bool dark, open, hover;
        Rgba8 want;
    };
    const Case cases[] = {
        {false, true, false, {0, 4, 4, 28}},        {true, true, false, {4, 14, 13, 40}},
        {false, false, true, {174, 174, 174, 196}}, {true, false, true, {25, 25, 25, 52}},
        {false, false, false, {0, 0, 0, 1}},        {true, false, false, {0, 0, 0, 1}},
        {false, true, true, {0, 4, 4, 28}},  // open wins over hover
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dark << c.open << c.hover);
        auto bmp = paint_tile(40, 40, 1, c.open, c.hover, box_palette(c.dark));
        // (3, 20) lies inside the square, clear of its corners, the icon and the bar.
        EXPECT_EQ(bmp.rgba(3, 20), c.want);
        EXPECT_EQ(bmp.rgba(38, 20), c.want);  // the last column whose centre is inside
        EXPECT_EQ(bmp.rgba(39, 20), (Rgba8{}));
        EXPECT_EQ(bmp.rgba(0, 20), (Rgba8{}));  // the 1-pixel margin stays clear
        EXPECT_EQ(bmp.rgba(1, 1), (Rgba8{}));   // outside the rounded corner
        EXPECT_EQ(bmp.rgba(20, 20).a, 255);     // the icon's body is opaque
    }
}

TEST(TilePaint, CornerCoverageIsPartial) {
    auto bmp = paint_tile(40, 40, 1, false, true, light_palette());
    // On the corner arc: neither untouched nor full.
    const Rgba8 p = bmp.rgba(3, 3);
    EXPECT_GT(p.a, 0);
    EXPECT_LT(p.a, 196);
    // The corner pixels are symmetric.
    EXPECT_EQ(bmp.rgba(36, 3), p);
    EXPECT_EQ(bmp.rgba(3, 36), p);
}

TEST(TilePaint, OpenBarLiesOnTheSquaresBottomInAccent) {
    const BoxPalette pal = light_palette();
    auto bmp = paint_tile(40, 40, 1, true, false, pal);
    const Rgba8 accent{pal.accent.r, pal.accent.g, pal.accent.b, 255};
    int bar_pixels = 0, min_x = 99, max_x = -1, min_y = 99, max_y = -1;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if (bmp.rgba(x, y) == accent) {
                ++bar_pixels;
                min_x = std::min(min_x, x), max_x = std::max(max_x, x);
                min_y = std::min(min_y, y), max_y = std::max(max_y, y);
            }
    // 10 × 3 from x 15 to 25 and y 36 to 39, with rounded ends.
    EXPECT_EQ(min_y, 36);
    EXPECT_EQ(max_y, 38);
    EXPECT_EQ(min_x, 15);
    EXPECT_EQ(max_x, 24);
    EXPECT_GE(bar_pixels, 24);
    EXPECT_EQ(bmp.rgba(20, 35), (Rgba8{0, 4, 4, 28}));  // just above: the open background
    // No bar while closed.
    auto closed = paint_tile(40, 40, 1, false, true, pal);
    EXPECT_NE(closed.rgba(20, 37), accent);
}

TEST(TilePaint, LayoutScales) {
    struct Case {
        int w, h;
        float scale;
        int margin;
        float side, radius;
        int icon, icon_x, bar_w, bar_h;
    };
    const Case cases[] = {
        {40, 40, 1.0f, 1, 38, 8, 24, 8, 10, 3},   {40, 40, 0.5f, 1, 38, 4, 12, 14, 5, 2},
        {60, 60, 1.5f, 2, 56, 12, 36, 12, 15, 4}, {20, 60, 1.5f, 2, 16, 4.48f, 36, -8, 15, 4},
        {84, 80, 2.0f, 2, 76, 16, 48, 18, 20, 5}, {1, 1, 1.0f, 1, 1, 0.28f, 24, -12, 10, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "@" << c.scale);
        auto l = tile_layout(c.w, c.h, c.scale);
        EXPECT_EQ(l.margin, c.margin);
        EXPECT_FLOAT_EQ(l.side, c.side);
        EXPECT_FLOAT_EQ(l.radius, c.radius);
        EXPECT_EQ(l.icon_size, c.icon);
        EXPECT_EQ(l.icon_x, c.icon_x);
        EXPECT_EQ(l.bar_w, c.bar_w);
        EXPECT_EQ(l.bar_h, c.bar_h);
        // Painting any of them stays inside the buffer (the icon may hang over).
        auto bmp = paint_tile(c.w, c.h, c.scale, true, false, dark_palette());
        EXPECT_EQ(bmp.bgra.size(), size_t(c.w) * size_t(c.h) * 4);
    }
}

TEST(TilePaint, PixelRectRoundsAndCaps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float l, t, r, b, scale;
        dgui::IRect want;
    };
    const Case cases[] = {
        {1204, 1040, 1246, 1080, 1, {1204, 1040, 42, 40}},
        {10.5f, -10.5f, 20, 0, 1, {11, -11, 10, 11}},  // half away from zero
        {100, 100, 100, 100, 1, {100, 100, 1, 1}},     // zero width still gets a pixel
        {0, 0, 44, 44, 20, {0, 0, 512, 512}},          // capped
        {nan, 0, 10, 10, 1, {0, 0, 1, 10}},
        {1e30f, 0, 1e30f, 10, 1, {2147483647, 0, 1, 10}},
        {0, 0, inf, 10, 1, {0, 0, 512, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.l << "," << c.t << "," << c.r << "," << c.b);
        EXPECT_EQ(tile_pixel_rect({c.l, c.t, c.r, c.b}, c.scale), c.want);
    }
    // A huge scale never blows up the buffer.
    auto bmp = paint_tile(100000, 100000, 1e9f, true, true, light_palette());
    EXPECT_EQ(bmp.w, 512);
    EXPECT_EQ(bmp.h, 512);
}

TEST(TilePaint, OnlyStateOrSizeChangesNeedANewBitmap) {
    TilePaintState st;
    int paints = 0;
    auto update = [&](bool open, bool hover, int w, int h) {
        if (!st.current(open, hover, w, h)) {
            ++paints;
            st.record(open, hover, w, h);
        }
    };
    update(false, false, 42, 40);  // first paint
    update(false, false, 42, 40);  // a move, or hide and show: same state
    EXPECT_EQ(paints, 1);
    update(false, true, 42, 40);
    update(true, true, 42, 40);
    update(true, true, 42, 38);
    update(true, true, 42, 38);
    EXPECT_EQ(paints, 4);
}

TEST(TilePaint, IconIsStraightAlphaSixtyFourSquare) {
    const auto& icon = box_icon_rgba();
    ASSERT_EQ(icon.size(), 64u * 64u * 4u);
    EXPECT_EQ(icon[3], 0);  // the rounded corner is clear
    const uint8_t* centre = &icon[(32 * 64 + 32) * 4];
    EXPECT_EQ(centre[3], 255);
}

}  // namespace
}  // namespace doz::box
