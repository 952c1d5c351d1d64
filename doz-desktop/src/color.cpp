#include "ddesk/color.hpp"

#include <array>
#include <cmath>

namespace dgui {

namespace {

double srgb_to_linear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double linear_to_srgb(double l) {
    return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

const std::array<double, 256>& decode_table() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = srgb_to_linear(i / 255.0);
        return t;
    }();
    return table;
}

// The byte a straight channel is stored as at alpha `a`: premultiplied in linear light.
int store(int straight, int a) {
    double l = decode_table()[straight] * (a / 255.0);
    return int(std::lround(linear_to_srgb(l) * 255.0));
}

// `store` never decreases as the straight value grows, so the smallest straight value that
// stores as at least `stored` is found by bisection.
uint8_t unstore(uint8_t stored, uint8_t a) {
    int lo = 0, hi = 255;
    if (store(hi, a) < stored)
        return 255;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (store(mid, a) >= stored)
            hi = mid;
        else
            lo = mid + 1;
    }
    return uint8_t(lo);
}

}  // namespace

Color Color::linear_premultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (a == 0)
        return {0, 0, 0, 0};
    if (a == 255)
        return {r, g, b, 255};
    return {unstore(r, a), unstore(g, a), unstore(b, a), a};
}

}  // namespace dgui
