// The code-drawn window icon: its size, its see-through soft corners, the gradient from
// light violet down to deep indigo and the white capsule with its marks in the square's
// colour.
#include <gtest/gtest.h>

#include "ui/window_icon.hpp"

namespace doz::dozada {
namespace {

struct Px {
    int r, g, b, a;
};

Px at(const std::vector<uint8_t>& icon, int x, int y) {
    const uint8_t* p = &icon[(size_t(y) * kWindowIconSide + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(WindowIcon, SquareGradientCapsuleAndMarks) {
    const std::vector<uint8_t> icon = window_icon_rgba();
    ASSERT_EQ(icon.size(), 16384u);
    EXPECT_EQ(icon, window_icon_rgba());

    // Soft corners: the corner pixel is clear, the middle of each edge is solid.
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}})
        EXPECT_EQ(at(icon, x, y).a, 0) << x << "," << y;
    for (auto [x, y] : {std::pair{32, 1}, {1, 32}, {62, 32}, {32, 62}})
        EXPECT_EQ(at(icon, x, y).a, 255) << x << "," << y;

    // Violet above, indigo below: bluish throughout, darker downwards.
    Px top = at(icon, 32, 4), bottom = at(icon, 32, 59);
    EXPECT_GT(top.b, top.g);
    EXPECT_GT(bottom.b, bottom.g);
    EXPECT_GT(top.r + top.g + top.b, 2 * (bottom.r + bottom.g + bottom.b));

    // The capsule is white between its marks; the dot and the dash take the square's colour.
    Px inside = at(icon, 28, 32);
    EXPECT_EQ(inside.r, 255);
    EXPECT_EQ(inside.g, 255);
    EXPECT_EQ(inside.b, 255);
    for (int x : {19, 39}) {
        Px mark = at(icon, x, 32), square = at(icon, 5, 32);
        EXPECT_NEAR(mark.r, square.r, 2) << x;
        EXPECT_NEAR(mark.b, square.b, 2) << x;
    }
    // Above and below the capsule lies the square again.
    EXPECT_LT(at(icon, 32, 20).g, 200);
    EXPECT_LT(at(icon, 32, 44).g, 200);
}

}  // namespace
}  // namespace doz::dozada
