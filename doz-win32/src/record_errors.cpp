/*
 * Builds the pieces of error messages about records: the description of a value, the sentence
 * around it and the position. The results of the value functions fit the first argument of
 * invalid_type and invalid_value. Each function returns a new string and keeps no state.
 */
#include "doz/record_errors.hpp"

#include <fmt/format.h>

#include "doz/float_text.hpp"
#include "escape.hpp"

namespace doz::record_text {

// Quoted by debug_quoted, not set in backticks like the numbers and booleans.
std::string string_value(std::string_view s) {
    return "string " + debug_quoted(s);
}

std::string integer_value(int64_t v) {
    return fmt::format("integer `{}`", v);
}

std::string integer_value(uint64_t v) {
    return fmt::format("integer `{}`", v);
}

std::string float_value(double v) {
    return fmt::format("floating point `{}`", float_text(v));
}

std::string bool_value(bool v) {
    return fmt::format("boolean `{}`", v);
}

std::string invalid_type(std::string_view what, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", what, expected);
}

std::string invalid_value(std::string_view what, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", what, expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", n, expected);
}

// Only a count of 1 drops the plural: "pair with 1 element", but "pair with 0 elements".
std::string with_elements(std::string_view name, std::size_t n) {
    return fmt::format("{} with {} element{}", name, n, n == 1 ? "" : "s");
}

// The wording follows the number of names: two give "expected `a` or `b`", three "expected one of
// `a`, `b`, `c`". The empty list is handled first, as names[0] would not exist.
std::string unknown_variant(std::string_view text, std::span<const std::string_view> names) {
    std::string expected;
    if (names.empty()) {
        expected = "there are no variants";
    } else if (names.size() == 1) {
        expected = fmt::format("expected `{}`", names[0]);
    } else if (names.size() == 2) {
        expected = fmt::format("expected `{}` or `{}`", names[0], names[1]);
    } else {
        expected = "expected one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i)
                expected += ", ";
            expected += fmt::format("`{}`", names[i]);
        }
    }
    return fmt::format("unknown variant `{}`, {}", text, expected);
}

std::string missing_field(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

// Starts with a space, so that it can be appended directly to a message.
std::string at_line_column(uint64_t line, uint64_t column) {
    return fmt::format(" at line {} column {}", line, column);
}

}  // namespace doz::record_text
