#include "doz/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace doz {

std::string float_text(double value) {
    if (std::isnan(value))
        return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";

    // The shortest round-trip digits come from the scientific form ("d.ddde±x"); they
    // are then laid out without an exponent.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.')
            digits.push_back(c);
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

    // value = 0.d1d2d3... * 10^(exponent + 1)
    const int point = exponent + 1;  // digits before the decimal point
    const int n = static_cast<int>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return out;
}

std::string f32_text(float value) {
    return float_text(static_cast<double>(value));
}

float nearest_f32(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (!std::isfinite(value) || std::fabs(value) <= kMax)
        return static_cast<float>(value);
    // Halfway between the largest float and the next power of two: from there on the
    // rounding gives an infinity.
    const double overflow = kMax + std::ldexp(1.0, 103);
    const float big = std::fabs(value) >= overflow ? std::numeric_limits<float>::infinity()
                                                   : std::numeric_limits<float>::max();
    return value < 0 ? -big : big;
}

}  // namespace doz
