#include <gtest/gtest.h>

#include "window/theme.hpp"

namespace doz::dozada {
namespace {

TEST(IslandTheme, SettingPicksPaletteAndAsksDesktopOnlyForOthers) {
    struct Case {
        const char* setting;
        bool desktop_dark;
        bool want_light;
        bool asks;
    };
    const Case cases[] =
        {
            {"dark", false, false, false}, {"light", true, true, false},
            {"system", true, false, true}, {"system", false, true, true},
            {"Dark", true, false, true},  // not "dark": goes to the desktop
            {"", false, true, true},
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        int asked = 0;
        // Captures by reference so the count survives the call; "light" with a dark desktop must
        // leave it at 0.
        DozadaPalette p = resolve_dozada_theme(c.setting, [&] {
            ++asked;
            return c.desktop_dark;
        });
        EXPECT_EQ(p.light, c.want_light);
        // Compares the whole palette, since a correct light flag alone could sit on the wrong
        // colours.
        EXPECT_EQ(p, c.want_light ? light_palette() : dark_palette());
        EXPECT_EQ(asked, c.asks ? 1 : 0);
    }
    EXPECT_TRUE(resolve_dozada_theme("system", nullptr).light);  // no desktop answer: light
}

TEST(IslandTheme, PalettesAreStraightColours) {
    DozadaPalette d = dark_palette(), l = light_palette();
    EXPECT_EQ(d.bg, dgui::Color::rgba(28, 28, 34, 255));
    // Straight means the channels stay whole at low alpha; premultiplied by 18/255 they would be
    // about 10, 9, 18.
    EXPECT_EQ(d.accent_soft, dgui::Color::rgba(146, 130, 255, 18));
    EXPECT_EQ(d.divider, dgui::Color::rgba(255, 255, 255, 2));
    EXPECT_EQ(l.bg, dgui::Color::rgba(250, 250, 252, 255));
    EXPECT_EQ(l.outline, dgui::Color::rgba(26, 26, 34, 31));
    EXPECT_EQ(l.accent, dgui::Color::rgba(80, 54, 226, 255));
    EXPECT_NE(d.danger, l.danger);
}

TEST(IslandTheme, WithAlphaScalesOnlyTheAlphaByte) {
    const dgui::Color opaque = dgui::Color::rgba(80, 54, 226, 255);
    struct Case {
        dgui::Color in;
        float k;
        dgui::Color want;
    };
    // Factors outside 0 to 1 act as the nearest bound. When alpha reaches 0, as 1 x 0.9 does once
    // truncated, the expected colour channels are 0 too.
    const Case cases[] = {
        {opaque, 0.45f, dgui::Color::rgba(80, 54, 226, 114)},  // 114.75 truncated
        {opaque, 0.0f, dgui::Color::rgba(0, 0, 0, 0)},
        {opaque, 1.0f, opaque},
        {opaque, 2.0f, opaque},
        {opaque, -1.0f, dgui::Color::rgba(0, 0, 0, 0)},
        {dgui::Color::rgba(146, 130, 255, 18), 0.5f, dgui::Color::rgba(146, 130, 255, 9)},
        {dgui::Color::rgba(1, 2, 3, 1), 0.9f, dgui::Color::rgba(0, 0, 0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(with_alpha(c.in, c.k), c.want) << c.k;
}

}  // namespace
}  // namespace doz::dozada
