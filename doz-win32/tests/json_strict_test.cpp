/*
 * Pins how JSON text is parsed into typed records, which error text and position a bad input
 * gives, and how values are written back. The parsing tests run text through parse_json_as with
 * the local record and its read_json, or through parse_json and read_json_variant. The writing
 * tests build JsonValue trees and compare the pretty and compact output byte for byte, then parse
 * one result again.
 */
#include "doz/json_strict.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace doz::json_strict_test {

// A sample record with two required members and four that fall back to a default, covering
// integers of two widths, text, an optional, a flag, a float and a list.
struct Rec {
    uint64_t id = 0;
    std::string title;
    std::optional<uint32_t> at;
    bool done = false;
    float progress = 0;
    std::vector<uint64_t> list;
};

// The order of the chained calls matters: it also gives each member its position when the record
// comes as an array, so [7, "t"] fills id and title. Swapping two calls would change the meaning
// of such arrays.
JsonStatus read_json(const JsonValue& v, Rec& r) {
    JsonRecord rec(v, "struct Rec");
    rec.required("id", r.id)
        .required("title", r.title)
        .field("at", r.at, std::nullopt)
        .field("done", r.done, false)
        .field("progress", r.progress, 0.0f)
        .field("list", r.list, {});
    return rec.finish();
}

TEST(JsonStrict, ErrorTexts) {
    struct Case {
        std::string_view text, error;
    };
    // Columns count from 1 and point at the last character read. In the first case the second "id"
    // key spans columns 25 to 28, so the duplicate is reported at 28, before its value is looked
    // at. A missing field is noticed only at the closing brace, column 14 in the third case.
    // Unknown keys such as `x` are checked for duplicates too.
    const Case cases[] = {
        {R"({"id": 1, "title": "a", "id": 2})", "duplicate field `id` at line 1 column 28"},
        {R"({"x": 1, "title": "a", "x": 2, "id": 1})", "duplicate field `x` at line 1 column 26"},
        {R"({"title": "a"})", "missing field `id` at line 1 column 14"},
        {R"([1])", "invalid length 1, expected struct Rec with 6 elements at line 1 column 3"},
        {R"({"id": -1, "title": "a"})",
         "invalid value: integer `-1`, expected u64 at line 1 column 9"},
        {R"({"id": "1", "title": "a"})",
         "invalid type: string \"1\", expected u64 at line 1 column 10"},
        {R"({"id": 1.0, "title": "a"})",
         "invalid type: floating point `1.0`, expected u64 at line 1 column 10"},
        {R"({"id": 1, "title": "a", "at": 4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 40"},
        {R"({"id": 1, "title": null})",
         "invalid type: null, expected a string at line 1 column 23"},
        {R"({"id": 1, "title": "t", "list": {}})",
         "invalid type: map, expected a sequence at line 1 column 34"},
        {"5", "invalid type: integer `5`, expected struct Rec at line 1 column 1"},
        {"{\n  \"id\": true,\n  \"title\": \"t\"\n}",
         "invalid type: boolean `true`, expected u64 at line 2 column 12"},
        {R"({"id": 1, "title": "t"} x)", "trailing characters at line 1 column 25"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        auto r = parse_json_as<Rec>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind(), doz::ErrorKind::invalid_data) << c.text;
        EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
}

TEST(JsonStrict, ObjectAndPositionalForms) {
    // The unknown key is skipped with its whole nested value, and the order of keys is free. The
    // id is 2^64 - 1, which a detour through double would round, so the integer has to be kept
    // exactly.
    auto r = parse_json_as<Rec>(
        R"({"zz": {"a": [1, {"b": null}]}, "title": "t", "id": 18446744073709551615})");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->id, 18446744073709551615ull);
    EXPECT_FALSE(r->at);
    EXPECT_FALSE(r->done);

    // In the array form null leaves the optional empty, and the seventh element, one more than the
    // record has members, is ignored.
    r = parse_json_as<Rec>(R"([7, "t", null, true, 0.3, [1, 2], "surplus"])");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->id, 7u);
    EXPECT_TRUE(r->done);
    EXPECT_EQ(r->progress, 0.3f);
    EXPECT_EQ(r->list, (std::vector<uint64_t>{1, 2}));

    // An array may stop after the required members; the rest take their defaults. Because r is
    // assigned anew, the empty list is not left over from the previous parse.
    r = parse_json_as<Rec>(R"([7, "t"])");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->list.empty());

    // An integer is read as a float; beyond the 32-bit range it becomes an infinity.
    r = parse_json_as<Rec>(R"({"id": 1, "title": "t", "progress": 1e39})");
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::isinf(r->progress));
}

TEST(JsonStrict, VariantsAndNesting) {
    constexpr std::array<std::string_view, 3> kinds{"open_url", "open_folder", "show_panel"};
    // Starts outside the valid indexes 0 to 2, so the later check proves that the call stored the
    // position of the matching name.
    std::size_t k = 9;
    auto v = parse_json(R"("show_panel")");
    ASSERT_TRUE(v);
    ASSERT_TRUE(read_json_variant(*v, k, kinds));
    EXPECT_EQ(k, 2u);
    // The string opens at column 1 and closes at column 3, which is where the unknown name is
    // reported.
    v = parse_json(R"("x")");
    EXPECT_EQ(
        read_json_variant(*v, k, kinds).error().text(),
        "unknown variant `x`, expected one of `open_url`, `open_folder`, `show_panel` at line 1 "
        "column 3");
    v = parse_json("5");
    EXPECT_EQ(read_json_variant(*v, k, kinds).error().text(),
              "invalid type: integer `5`, expected variant identifier at line 1 column 1");

    // The brackets are balanced, so depth is the sole reason to refuse this text. The error names
    // column 129, well before the 200th bracket: parsing stops at the limit instead of recursing
    // through the whole input.
    std::string deep(200, '[');
    auto d = parse_json(deep + std::string(200, ']'));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text(), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonStrict, PrettyWrittenForm) {
    // Members are written in the order they were added. The empty optional still produces its key,
    // with null, and 0.3f appears with the digits of its widened value.
    JsonValue task = JsonValue::object();
    task.add("id", uint64_t{3})
        .add("title", "买菜 \"now\"\n")
        .add("at", JsonValue::optional(std::optional<uint32_t>{}))
        .add("progress", 0.3f)
        .add("tags", JsonValue::array());
    JsonValue file = JsonValue::object();
    // Empty arrays and objects stay on one line as [] and {}, while filled ones put each entry on
    // its own line, two spaces deeper per level.
    file.add("next_id", uint64_t{4})
        .add("tasks", JsonValue::array().push(task))
        .add("empty", JsonValue::object());
    EXPECT_EQ(write_json_pretty(file),
              "{\n"
              "  \"next_id\": 4,\n"
              "  \"tasks\": [\n"
              "    {\n"
              "      \"id\": 3,\n"
              "      \"title\": \"买菜 \\\"now\\\"\\n\",\n"
              "      \"at\": null,\n"
              "      \"progress\": 0.30000001192092896,\n"
              "      \"tags\": []\n"
              "    }\n"
              "  ],\n"
              "  \"empty\": {}\n"
              "}");
}

TEST(JsonStrict, CompactFormAndEscapes) {
    JsonValue hit = JsonValue::object();
    // NaN has no JSON form and is written as null, the same as the valueless size. The ratio keeps
    // its ".0", so it reads back as a floating-point number and not as an integer.
    hit.add("path", "C:\\Users\\a\\报告.docx")
        .add("size", JsonValue())
        .add("mtime", uint64_t{1700000000})
        .add("ratio", 1.0f)
        .add("bad", std::nan(""))
        .add("neg", int64_t{-2});
    JsonValue reply = JsonValue::object();
    reply.add("query", "q\x01\x1f\x7f/\b\t\f\r")
        .add("partial", false)
        .add("hits", JsonValue::array().push(hit));
    EXPECT_EQ(
        write_json_compact(reply),
        "{\"query\":\"q\\u0001\\u001f\x7f/\\b\\t\\f\\r\",\"partial\":false,\"hits\":[{\"path\":"
        "\"C:\\\\Users\\\\a\\\\报告.docx\",\"size\":null,\"mtime\":1700000000,\"ratio\":1.0,"
        "\"bad\":null,\"neg\":-2}]}");
    // What is written reads back.
    auto back = parse_json(write_json_pretty(reply));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->find("query")->as_string(), "q\x01\x1f\x7f/\b\t\f\r");
}

}  // namespace doz::json_strict_test
