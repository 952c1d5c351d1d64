#include "look/palette.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ddesk/color.hpp"

namespace doz::box {
namespace {

// The translucent colours are stored premultiplied in linear light; the GUI layer's
// conversion must give back the colours they are defined as.
TEST(BoxPaletteColours, StoredBytesGiveTheDefinedColours) {
    const BoxPalette light = light_palette(), dark = dark_palette();
    struct Case {
        const char* name;
        Rgba8 stored;
        dgui::Color defined;
        int tolerance = 1;
    };
    const Case cases[] = {
        {"light accent_soft", light.accent_soft, {14, 124, 126, 28}},
        {"dark accent_soft", dark.accent_soft, {79, 216, 204, 40}},
        {"light highlight", light.highlight, {255, 255, 255, 96}},
        {"light tile_hover", light.tile_hover, {255, 255, 255, 196}},
        {"dark tile_hover", dark.tile_hover, {255, 255, 255, 52}},
        {"dark panel_edge", dark.panel_edge, {255, 255, 255, 34}},
        {"dark pressed", dark.pressed, {255, 255, 255, 28}},
        // At alpha 24 one stored byte covers several straight values; the conversion gives
        // the smallest of them.
        {"dark border", dark.border, {255, 255, 255, 24}, 3},
        {"dark highlight", dark.highlight, {255, 255, 255, 24}, 3},
        {"light border", light.border, {0, 0, 0, 24}},
        {"dark shadow", dark.shadow, {0, 0, 0, 48}},
        {"light accent", light.accent, {14, 124, 126, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const dgui::Color got =
            dgui::Color::linear_premultiplied(c.stored.r, c.stored.g, c.stored.b, c.stored.a);
        EXPECT_EQ(got.a, c.defined.a);
        EXPECT_LE(std::abs(got.r - c.defined.r), c.tolerance) << int(got.r);
        EXPECT_LE(std::abs(got.g - c.defined.g), c.tolerance) << int(got.g);
        EXPECT_LE(std::abs(got.b - c.defined.b), c.tolerance) << int(got.b);
    }
    EXPECT_FALSE(light.dark);
    EXPECT_TRUE(dark.dark);
    EXPECT_EQ(box_palette(true), dark);
}

}  // namespace
}  // namespace doz::box
