/*
 * Checks the conversion of floating-point numbers to decimal text and the narrowing of a double to
 * the closest float. Fixed cases pin the exact digits, a second set proves that the text holds
 * enough digits to restore the same double, and the last test covers narrowing at the edges of the
 * float range.
 */
#include "doz/float_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace doz {
namespace {

TEST(FloatText, Table) {
    struct Case {
        double value;
        std::string_view text;
    };
    // The f-suffixed values are floats widened to double, so their text shows the widened number:
    // 0.94f becomes 0.9399999976158142, not 0.94.
    const Case cases[] = {
        {0.94f, "0.9399999976158142"},
        {0.6f, "0.6000000238418579"},
        {0.3f, "0.30000001192092896"},
        {1.0f, "1.0"},
        {300.0, "300.0"},
        {880.0, "880.0"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000.0"},
        {1e23, "100000000000000000000000.0"},
        {123456.789, "123456.789"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
        {-std::nan(""), "-nan"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(float_text(c.value), c.text);
    EXPECT_EQ(f32_text(0.94f), "0.9399999976158142");
    EXPECT_EQ(f32_text(3.4028235e38f), "340282346638528860000000000000000000000.0");
}

TEST(FloatText, ReadsBackExactly) {
    // The smallest subnormal, the smallest normal and the largest double mark the ends of the
    // range. 9007199254740993.0 is 2^53 + 1, which the compiler already rounds to
    // 9007199254740992.
    const double values[] = {5e-324,
                             2.2250738585072014e-308,
                             1.7976931348623157e308,
                             0.1,
                             1.0 / 3.0,
                             9007199254740993.0,
                             4.35e-5,
                             6.02214076e23};
    for (double v : values) {
        const std::string t = float_text(v);
        EXPECT_EQ(t.find('e'), std::string::npos) << t;
        EXPECT_EQ(std::strtod(t.c_str(), nullptr), v) << t;
    }
}

TEST(FloatText, NearestF32) {
    constexpr float kMax = std::numeric_limits<float>::max();
    EXPECT_EQ(nearest_f32(0.94), 0.94f);
    EXPECT_EQ(nearest_f32(3.4028235e38), kMax);  // rounds down to the largest float
    EXPECT_EQ(nearest_f32(-3.4028235e38), -kMax);
    EXPECT_EQ(nearest_f32(1e39), std::numeric_limits<float>::infinity());
    EXPECT_EQ(nearest_f32(-1e300), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(nearest_f32(std::nan(""))));
}

}  // namespace
}  // namespace doz
