#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "ddesk/color.hpp"

using dgui::Color;

namespace {

// How a palette stores a straight channel at alpha `a`: decoded from sRGB, scaled by alpha
// in linear light, encoded back to an sRGB byte.
int store_linear(int straight, int a) {
    double c = straight / 255.0;
    double l = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    l *= a / 255.0;
    double e = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    return int(std::lround(e * 255.0));
}

struct PaletteCase {
    const char* name;
    Color stored;   // the bytes as the palette keeps them
    Color defined;  // the straight colour they were made from
    int tolerance;
};

}  // namespace

// Stored bytes and the colours they were defined as, from a light and a dark palette.
TEST(LinearPremultipliedColor, RecoversTheDefinedColourOfPaletteEntries) {
    const PaletteCase cases[] = {
        {"accent_soft light", {2, 41, 42, 28}, {14, 124, 126, 28}, 1},
        {"accent_soft dark", {29, 92, 87, 40}, {79, 216, 204, 40}, 1},
        {"highlight light", {165, 165, 165, 96}, {255, 255, 255, 96}, 1},
        {"tile_hover light", {227, 227, 227, 196}, {255, 255, 255, 196}, 1},
        {"panel_edge dark", {102, 102, 102, 34}, {255, 255, 255, 34}, 1},
        {"hover dark", {71, 71, 71, 16}, {255, 255, 255, 16}, 1},
        // At alpha 24, 253 to 255 all store as 86.
        {"border dark", {86, 86, 86, 24}, {255, 255, 255, 24}, 2},
        {"shadow light", {0, 0, 0, 18}, {0, 0, 0, 18}, 0},
        {"background opaque", {251, 251, 252, 255}, {251, 251, 252, 255}, 0},
        {"accent opaque", {14, 124, 126, 255}, {14, 124, 126, 255}, 0},
        {"transparent", {9, 40, 200, 0}, {0, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Color got = Color::linear_premultiplied(c.stored.r, c.stored.g, c.stored.b, c.stored.a);
        EXPECT_EQ(got.a, c.defined.a);
        EXPECT_LE(std::abs(got.r - c.defined.r), c.tolerance) << int(got.r);
        EXPECT_LE(std::abs(got.g - c.defined.g), c.tolerance) << int(got.g);
        EXPECT_LE(std::abs(got.b - c.defined.b), c.tolerance) << int(got.b);
        if (c.stored.a != 0) {
            EXPECT_EQ(store_linear(got.r, got.a), c.stored.r);
            EXPECT_EQ(store_linear(got.g, got.a), c.stored.g);
            EXPECT_EQ(store_linear(got.b, got.a), c.stored.b);
        }
    }
    // The gamma-space constructor stays as it was for palettes stored that way.
    EXPECT_EQ(Color::premultiplied(2, 41, 42, 28), Color::rgba(18, 255, 255, 28));
}

// Every straight value at every alpha: the recovered channel stores back to the same byte
// and is the smallest value that does.
TEST(LinearPremultipliedColor, EveryStoredByteRoundTrips) {
    for (int a = 1; a < 255; ++a) {
        for (int s = 0; s < 256; ++s) {
            int stored = store_linear(s, a);
            Color got = Color::linear_premultiplied(uint8_t(stored), 0, 255, uint8_t(a));
            ASSERT_EQ(store_linear(got.r, a), stored) << "alpha " << a << " straight " << s;
            ASSERT_LE(got.r, s) << "alpha " << a << " straight " << s;
            if (got.r > 0) {
                ASSERT_LT(store_linear(got.r - 1, a), stored) << "alpha " << a;
            }
        }
    }
}
