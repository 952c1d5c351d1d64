/*
 * Reads TOML text into sample structs and checks both the values and the exact error texts.
 * parse_toml_as<Cfg> parses the text and fills a Cfg through the read_toml overloads below, where
 * each overload names its fields on a TomlRecord and returns the result of finish(). The Cfg
 * reader takes nested records and lists of records as fields too, so paths such as
 * `items[0].exts[1]` grow as reading goes down. The sample structs cover integers of several
 * widths, floats, enums, optionals, sets and maps.
 */
#include "doz/toml_read.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace doz::toml_read_test {

enum class Mode { hover, click };
// The order here is the order in which an unknown variant's message lists the names: `hover` or
// `click`.
constexpr std::array<EnumText<Mode>, 2> kModes{{{"hover", Mode::hover}, {"click", Mode::click}}};

// The initialisers are the defaults the reader falls back on, so the tests expect 300 and "bar"
// where the text leaves them out.
struct Inner {
    bool show = true;
    float width = 300.0f;
    std::string style = "bar";
};

// key and label are required by the reader and so have no default; exts may be left out.
struct Item {
    std::string key;
    std::string label;
    std::vector<std::string> exts;
};

// Small integer widths sit beside 64-bit ones so that range errors can be told from type errors.
// Changing an initialiser changes what a missing key yields.
struct Cfg {
    uint32_t version = 1;
    bool enabled = false;
    uint16_t alpha = 170;
    int32_t offset = 0;
    std::optional<int32_t> fixed;
    uint64_t big = 0;
    uint8_t small = 0;
    int64_t wide = 0;
    double ratio = 0.5;
    Mode mode = Mode::hover;
    Inner inner;
    std::vector<Item> items;
    std::set<std::string> hidden;
    std::map<std::string, std::string> overrides;
};

// The order of the field calls is also the order of the positional form: [false, 500] sets show
// and width and leaves style at its default. The chain itself gives no status, so a failure
// reaches the caller through finish().
Status read_toml(const toml::node& n, Inner& c, std::string_view path) {
    const Inner d;
    TomlRecord r(n, "struct Inner", path);
    r.field("show", c.show, d.show)
        .field("width", c.width, d.width)
        .field("style", c.style, d.style);
    return r.finish();
}

// A table without label fails as a missing field. In the positional form, two elements are enough
// because exts falls back to empty, yet the length error for one element still speaks of all 3.
Status read_toml(const toml::node& n, Item& c, std::string_view path) {
    TomlRecord r(n, "struct Item", path);
    r.required("key", c.key).required("label", c.label).field("exts", c.exts, {});
    return r.finish();
}

// The record name is free text for messages and need not match the C++ type. Defaults come from a
// fresh Cfg, not from c, so values already in c do not stand in for missing keys.
Status read_toml(const toml::node& n, Cfg& c, std::string_view path) {
    const Cfg d;
    TomlRecord r(n, "struct Config", path);
    r.field("version", c.version, d.version)
        .field("enabled", c.enabled, d.enabled)
        .field("alpha", c.alpha, d.alpha)
        .field("offset", c.offset, d.offset)
        .field("fixed", c.fixed, std::nullopt)
        .field("big", c.big, d.big)
        .field("small", c.small, d.small)
        .field("wide", c.wide, d.wide)
        .field("ratio", c.ratio, d.ratio)
        .enum_field("mode", c.mode, d.mode, kModes, "Mode")
        .field("inner", c.inner, d.inner)
        .field("items", c.items, {})
        .field("hidden", c.hidden, {})
        .field("overrides", c.overrides, {});
    return r.finish();
}

TEST(TomlRead, ErrorTexts) {
    struct Case {
        std::string_view text, error;
    };
    const Case cases[] = {
        {"enabled = \"yes\"",
         "invalid type: string \"yes\", expected a boolean for key `enabled` at line 1 column 11"},
        {"alpha = 70000",
         "invalid value: integer `70000`, expected u16 for key `alpha` at line 1 column 9"},
        {"alpha = 1.5",
         "invalid type: floating point `1.5`, expected u16 for key `alpha` at line 1 column 9"},
        {"version = -1",
         "invalid value: integer `-1`, expected u32 for key `version` at line 1 column 11"},
        {"offset = 2147483648",
         "invalid value: integer `2147483648`, expected i32 for key `offset` at line 1 column 10"},
        {"fixed = -2147483649",
         "invalid value: integer `-2147483649`, expected i32 for key `fixed` at line 1 column 9"},
        {"big = -1", "invalid value: integer `-1`, expected u64 for key `big` at line 1 column 7"},
        {"small = 256",
         "invalid value: integer `256`, expected u8 for key `small` at line 1 column 9"},
        {"ratio = \"0.5\"",
         "invalid type: string \"0.5\", expected f64 for key `ratio` at line 1 column 9"},
        {"mode = \"Hover\"",
         "unknown variant `Hover`, expected `hover` or `click` for key `mode` at line 1 column 8"},
        {"mode = 5",
         "invalid type: integer `5`, expected enum Mode for key `mode` at line 1 column 8"},
        {"mode = { hover = 1 }",
         "invalid type: integer `1`, expected unit for key `mode.hover` at line 1 column 18"},
        {"inner = \"x\"",
         "invalid type: string \"x\", expected struct Inner for key `inner` at line 1 column 9"},
        {"[inner]\nwidth = true",
         "invalid type: boolean `true`, expected f32 for key `inner.width` at line 2 column 9"},
        {"[[items]]\nkey = \"a\"", "missing field `label` for key `items[0]` at line 1 column 1"},
        {"items = [[\"k\"]]",
         "invalid length 1, expected struct Item with 3 elements for key `items[0]` at line 1 "
         "column 10"},
        {"items = [{ key = \"k\", label = \"l\", exts = [\"a\", 2] }]",
         "invalid type: integer `2`, expected a string for key `items[0].exts[1]` at line 1 column "
         "49"},
        {"hidden = \"a\"",
         "invalid type: string \"a\", expected a sequence for key `hidden` at line 1 column 10"},
        {"[overrides]\nx = 1",
         "invalid type: integer `1`, expected a string for key `overrides.x` at line 2 column 5"},
        // The first error in file order wins, although the parser sorts the keys.
        {"version = -1\nalpha = 70000",
         "invalid value: integer `-1`, expected u32 for key `version` at line 1 column 11"},
    };
    for (const Case& c : cases) {
        // The result must be known to be a failure before error() is read, hence ASSERT here and
        // EXPECT after it.
        auto r = parse_toml_as<Cfg>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind(), doz::ErrorKind::invalid_data) << c.text;
        EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
}

// A repeated key, a repeated table header, a missing value and a byte that is not UTF-8. The check
// asks just for a position in the text, so the rest of the wording is left open.
TEST(TomlRead, SyntaxErrorsAndRepeatedKeysFail) {
    for (std::string_view text :
         {"enabled = true\nenabled = false", "[inner]\n[inner]", "a = ", "x = \"\xFF\""}) {
        auto r = parse_toml_as<Cfg>(text);
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().text().find(" at line "), std::string::npos) << r.error().text();
    }
}

TEST(TomlRead, MissingKeysTakeDefaultsAndUnknownKeysAreSkipped) {
    // The text opens with a UTF-8 byte-order mark, which must not become part of the first key.
    // The unknown key zzz holds a nested array and table, so skipping has to pass over a whole
    // value.
    auto r = parse_toml_as<Cfg>(
        "\xEF\xBB\xBF"
        "zzz = [1, { x = 1 }]\n"
        "enabled = true\n"
        "hidden = [\"b\", \"a\", \"a\"]\n"
        "[inner]\n"
        "colour = \"red\"\n"
        "width = 100\n"
        "[overrides]\n"
        "'c:\\b' = \"doc\"\n"
        "'c:\\a' = \"image\"\n");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->enabled);
    EXPECT_EQ(r->version, 1u);
    EXPECT_EQ(r->alpha, 170);
    EXPECT_FALSE(r->fixed.has_value());
    // An integer is accepted where a float is expected.
    EXPECT_EQ(r->inner.width, 100.0f);
    EXPECT_TRUE(r->inner.show);
    EXPECT_EQ(r->inner.style, "bar");
    EXPECT_EQ(r->hidden, (std::set<std::string>{"a", "b"}));
    ASSERT_EQ(r->overrides.size(), 2u);
    // std::map sorts by key, so c:\a comes first although the text gives it second.
    EXPECT_EQ(r->overrides.begin()->first, "c:\\a");
}

TEST(TomlRead, PositionalFormsEnumsAndDateTimes) {
    // A variant may be written as a table with an empty value; a value of 1 there is an error in
    // the table of error texts. The second item is a table with its keys out of order, beside a
    // positional one in the same array.
    auto r = parse_toml_as<Cfg>(
        "mode = { click = {} }\n"
        "fixed = -3\n"
        "inner = [false, 500]\n"
        "items = [[\"doc\", \"文档\"], { label = \"L\", key = \"k\", exts = [\"x\"] }]\n");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->mode, Mode::click);
    EXPECT_EQ(r->fixed, -3);
    EXPECT_FALSE(r->inner.show);
    EXPECT_EQ(r->inner.width, 500.0f);
    EXPECT_EQ(r->inner.style, "bar");
    ASSERT_EQ(r->items.size(), 2u);
    EXPECT_EQ(r->items[0].label, "文档");
    EXPECT_TRUE(r->items[0].exts.empty());
    EXPECT_EQ(r->items[1].exts, std::vector<std::string>{"x"});

    // A date-time in place of a record gives its defaults; surplus elements are ignored.
    auto d = parse_toml_as<Cfg>("inner = 1979-05-27T07:32:00Z\nmode = \"click\"");
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(d->inner.width, 300.0f);
    auto s = parse_toml_as<Cfg>("inner = [true, 1.5, \"ring\", 99]");
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->inner.style, "ring");

    EXPECT_EQ(enum_text(Mode::click, kModes), "click");
    EXPECT_EQ(enum_from_text<Mode>("hover", kModes), Mode::hover);
    // Names match by exact case, and a miss gives an empty optional rather than a default mode.
    EXPECT_FALSE(enum_from_text<Mode>("HOVER", kModes));
}

TEST(TomlRead, F32TakesTheNearestValueAndOverflowsToInfinity) {
    auto r = parse_toml_as<Cfg>("inner = { width = 0.94 }");
    ASSERT_TRUE(r);
    // 0.94 has no exact binary form; the result has to be the very float the compiler makes of
    // 0.94f.
    EXPECT_EQ(r->inner.width, 0.94f);
    r = parse_toml_as<Cfg>("inner = { width = 1e39 }");
    ASSERT_TRUE(r);
    // 1e39 is past the largest f32, about 3.4028235e38. Unlike an integer out of range, this is no
    // error.
    EXPECT_TRUE(std::isinf(r->inner.width) && r->inner.width > 0);
    r = parse_toml_as<Cfg>("inner = { width = -3.4028235e38 }");
    ASSERT_TRUE(r);
    // The decimal is slightly larger in size than the largest f32, but rounds to it and not to
    // infinity.
    EXPECT_EQ(r->inner.width, -std::numeric_limits<float>::max());
    r = parse_toml_as<Cfg>("inner = { width = nan }");
    ASSERT_TRUE(r);
    // NaN compares unequal to itself, so EXPECT_EQ could not be used.
    EXPECT_TRUE(std::isnan(r->inner.width));
}

}  // namespace doz::toml_read_test
