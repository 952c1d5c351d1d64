#pragma once
// One colour type for every palette. Stored straight (not premultiplied); palettes that
// are given premultiplied are converted once, by `premultiplied` when the bytes were
// premultiplied in gamma space, by `linear_premultiplied` when in linear light.

#include <cstdint>

namespace dgui {

struct Color {
    uint8_t r = 0, g = 0, b = 0, a = 255;

    static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }
    static constexpr Color rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return {r, g, b, a}; }
    // From #RRGGBB.
    static constexpr Color hex(uint32_t rgb) {
        return {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
    }
    // From bytes premultiplied in gamma space: each sRGB channel byte scaled by alpha.
    static constexpr Color premultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        if (a == 0)
            return {0, 0, 0, 0};
        auto un = [a](uint8_t c) {
            unsigned v = (unsigned(c) * 255u + a / 2u) / a;
            return uint8_t(v > 255u ? 255u : v);
        };
        return {un(r), un(g), un(b), a};
    }
    // From bytes premultiplied in linear light: each channel was decoded from sRGB, scaled
    // by alpha, and encoded back to an sRGB byte (so white at alpha 96 is stored as 165).
    // Un-premultiplies in linear light and encodes to sRGB. At low alpha several straight
    // values store as the same byte; the smallest of them is returned, so the result stores
    // back to exactly the given bytes. Alpha 0 gives transparent black; alpha 255 keeps the
    // channels. Any thread.
    static Color linear_premultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    constexpr Color with_alpha(uint8_t alpha) const { return {r, g, b, alpha}; }

    // Dear ImGui's packed straight-alpha colour (IM_COL32 layout).
    constexpr uint32_t to_u32() const {
        return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24);
    }
    friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace dgui
