#pragma once
// The error texts of the strict record readers, built once for both JSON (json_strict.hpp)
// and TOML (toml_read.hpp); each reader adds where the value stands.
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace doz::record_text {

// What a value is: string "x", integer `5`, floating point `1.5`, boolean `true`.
std::string string_value(std::string_view s);
std::string integer_value(int64_t v);
std::string integer_value(uint64_t v);
std::string float_value(double v);
std::string bool_value(bool v);

// "invalid type: {what}, expected {expected}".
std::string invalid_type(std::string_view what, std::string_view expected);
// "invalid value: {what}, expected {expected}".
std::string invalid_value(std::string_view what, std::string_view expected);
// "invalid length {n}, expected {expected}".
std::string invalid_length(std::size_t n, std::string_view expected);
// The positional form's expectation: "{name} with {n} elements" ("element" for one).
std::string with_elements(std::string_view name, std::size_t n);
// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`" /
// "expected `a`" / "there are no variants".
std::string unknown_variant(std::string_view text, std::span<const std::string_view> names);
// "missing field `{key}`".
std::string missing_field(std::string_view key);
// "duplicate field `{key}`".
std::string duplicate_field(std::string_view key);
// " at line L column C", appended to a message.
std::string at_line_column(uint64_t line, uint64_t column);

}  // namespace doz::record_text
