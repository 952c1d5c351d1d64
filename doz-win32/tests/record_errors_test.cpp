/*
 * Pins the exact wording of the record_text builders. Each expectation compares a whole string, so
 * a changed quote mark, comma or plural fails here. Small builders return text that others take as
 * an argument or that is joined with +, and the tests compose them the same way: a value text goes
 * into invalid_type, a position is appended to missing_field.
 */
#include "doz/record_errors.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace doz::record_errors_test {

// The variant lists of every length and the singular element, which the readers' own
// tests do not all reach.
TEST(RecordText, VariantListsAndElementCounts) {
    // first(c.n) below takes a prefix of this array, so n must not exceed 3; n of 0 gives an empty
    // span.
    const std::array<std::string_view, 3> names{"a", "b", "c"};
    struct Case {
        size_t n;
        const char* text;
    } cases[] = {
        {0, "unknown variant `x`, there are no variants"},
        {1, "unknown variant `x`, expected `a`"},
        {2, "unknown variant `x`, expected `a` or `b`"},
        {3, "unknown variant `x`, expected one of `a`, `b`, `c`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(record_text::unknown_variant("x", std::span(names).first(c.n)), c.text) << c.n;

    EXPECT_EQ(record_text::with_elements("struct S", 1), "struct S with 1 element");
    // Zero takes the plural, as 3 does below.
    EXPECT_EQ(record_text::with_elements("struct S", 0), "struct S with 0 elements");
    EXPECT_EQ(record_text::invalid_length(2, record_text::with_elements("struct S", 3)),
              "invalid length 2, expected struct S with 3 elements");
}

TEST(RecordText, ValuesAndPositions) {
    EXPECT_EQ(record_text::invalid_type(record_text::string_value("a\"b"), "u32"),
              "invalid type: string \"a\\\"b\", expected u32");
    EXPECT_EQ(record_text::invalid_value(record_text::integer_value(int64_t{-1}), "u8"),
              "invalid value: integer `-1`, expected u8");
    // 2^64 - 1 needs the unsigned overload; through int64_t it would print as -1.
    EXPECT_EQ(record_text::integer_value(uint64_t{18446744073709551615u}),
              "integer `18446744073709551615`");
    EXPECT_EQ(record_text::float_value(1.5), "floating point `1.5`");
    EXPECT_EQ(record_text::bool_value(false), "boolean `false`");
    EXPECT_EQ(record_text::missing_field("k") + record_text::at_line_column(3, 7),
              "missing field `k` at line 3 column 7");
    EXPECT_EQ(record_text::duplicate_field("k"), "duplicate field `k`");
}

}  // namespace doz::record_errors_test
