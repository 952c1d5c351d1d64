#pragma once
// Decimal text of floating-point numbers as the settings and record files write them:
// the shortest digits that read back as the same 64-bit value, never an exponent, and
// ".0" after a whole number (300.0, 0.0000001, -0.0). A 32-bit value is first widened to
// 64 bits, so 0.94f is written 0.9399999976158142.
//
// Pure functions; any thread.

#include <string>

namespace doz {

// Finite values as above; "nan" ("-nan" with the sign bit set), "inf" and "-inf"
// (the TOML spellings).
std::string float_text(double value);
std::string f32_text(float value);  // float_text(double(value))

// The nearest 32-bit value of `value`; beyond the 32-bit range an infinity (a plain cast
// of such a value is undefined).
float nearest_f32(double value);

}  // namespace doz
