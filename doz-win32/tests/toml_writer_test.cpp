/*
 * Builds documents out of TomlTable, TomlTableArray and TomlArray values and compares the text of
 * write_toml with the expected layout, character by character. Values are added first and the
 * whole tree is written in one call, which is also where a number that does not fit is reported.
 * One document is parsed again, so the layout is checked as valid TOML too. Quoting of strings and
 * keys is tested on its own through toml_string and toml_key.
 */
#include "doz/toml_writer.hpp"

#include <gtest/gtest.h>

#include "doz/toml_read.hpp"

namespace doz {
namespace {

TomlTable category(std::string key, std::string label, std::vector<std::string> exts) {
    TomlTable t;
    t.add_string("key", std::move(key))
        .add_string("label", std::move(label))
        .add_strings("exts", exts);
    return t;
}

TEST(TomlWriter, WrittenFormOfANestedDocument) {
    TomlTable root;
    root.add_int("version", 1).add_bool("enabled", true);

    TomlTable clock;
    // An f32 is widened to double before it is written, so 0.94f shows the digits of the nearest
    // float. 300 keeps a ".0", without which it would read back as an integer.
    clock.add_bool("show", false).add_f32("opacity", 0.94f).add_f32("width", 300.0f);
    root.add("clock", clock);

    TomlTableArray cats;
    cats.tables.push_back(category("folder", "文件夹", {}));
    cats.tables.push_back(category("doc", "文档", {"doc", "txt"}));
    root.add("categories", cats);

    // An array of one stays on its line; two or more elements, as below, go one to a line with a
    // comma after the last.
    root.add_strings("one", {"only"});
    root.add_strings("hidden", {"a", "b"});
    root.add("overrides", TomlTable{});  // written although empty

    TomlTable outer;
    TomlTable inner;
    inner.add_u64("count", 3);
    outer.add_string("name", "x").add("inner", inner);
    root.add("outer", outer);
    // In TOML, a key below a [table] header belongs to that table, so the writer has to move this
    // one above [clock].
    root.add_string("path", "AppData\\Local\\Temp");  // a plain key after the tables

    const std::string expected =
        "version = 1\n"
        "enabled = true\n"
        "one = [\"only\"]\n"
        "hidden = [\n"
        "    \"a\",\n"
        "    \"b\",\n"
        "]\n"
        "path = 'AppData\\Local\\Temp'\n"
        "\n"
        "[clock]\n"
        "show = false\n"
        "opacity = 0.9399999976158142\n"
        "width = 300.0\n"
        "\n"
        "[[categories]]\n"
        "key = \"folder\"\n"
        "label = \"文件夹\"\n"
        "exts = []\n"
        "\n"
        "[[categories]]\n"
        "key = \"doc\"\n"
        "label = \"文档\"\n"
        "exts = [\n"
        "    \"doc\",\n"
        "    \"txt\",\n"
        "]\n"
        "\n"
        "[overrides]\n"
        "\n"
        "[outer]\n"
        "name = \"x\"\n"
        "\n"
        "[outer.inner]\n"
        "count = 3\n";
    auto text = write_toml(root);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, expected);
    // And it reads back as TOML.
    auto parsed = parse_toml(*text);
    ASSERT_TRUE(parsed) << parsed.error().text();
    // The fallback 0 differs from the expected 3, so a lost key fails the test.
    EXPECT_EQ((*parsed)["outer"]["inner"]["count"].value_or(int64_t{0}), 3);
    EXPECT_EQ((*parsed)["path"].value_or(std::string()), "AppData\\Local\\Temp");
}

// The blank line goes between a header and what stands before it, so the first header has none.
// The empty table b still gets its header.
TEST(TomlWriter, DocumentStartingWithATableHasNoLeadingBlankLine) {
    TomlTable root, a, b;
    a.add_bool("x", true);
    root.add("a", a).add("b", b);
    EXPECT_EQ(*write_toml(root), "[a]\nx = true\n\n[b]\n");
}

TEST(TomlWriter, StringsAndKeys) {
    struct Case {
        std::string_view text, written;
    };
    // A backslash alone selects the single-quoted form, which needs no escapes. A single quote or
    // a line break cannot stand in that form, so such text goes back to double quotes with each
    // backslash doubled.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\Work", "'C:\\Work'"},
        {"it's C:\\x", "\"it's C:\\\\x\""},  // no literal form with a quote in it
        {"two\nlines\\", "\"two\\nlines\\\\\""},
        {"tab\there", "\"tab\\there\""},
        {"\x01\x7F", "\"\\u0001\\u007F\""},
        {"中文", "\"中文\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toml_string(c.text), c.written) << c.text;
    EXPECT_EQ(toml_key("panel_width-2"), "panel_width-2");
    // A bare dot would split the key into a and b, hence the quotes.
    EXPECT_EQ(toml_key("a.b"), "\"a.b\"");
    EXPECT_EQ(toml_key("c:\\users\\a.txt"), "'c:\\users\\a.txt'");
    EXPECT_EQ(toml_key(""), "\"\"");
}

TEST(TomlWriter, NumbersAndTheU64Limit) {
    TomlTable root;
    root.add_int("neg", -5)
        .add_f64("tiny", 1e-7)
        .add_f64("nan", std::nan(""))
        .add_u64("max", 9223372036854775807ull);
    // Arrays inside an array stay on one line each, while the outer one is broken up.
    TomlArray nested{TomlValue(TomlArray{1, 2}), TomlValue(TomlArray{})};
    root.add("nested", nested);
    EXPECT_EQ(*write_toml(root),
              "neg = -5\ntiny = 0.0000001\nnan = nan\nmax = 9223372036854775807\n"
              "nested = [\n    [1, 2],\n    [],\n]\n");

    TomlTable too_big;
    // TOML integers are taken as signed 64-bit, so 2^63 - 1 above is the last value that fits and
    // 2^63 fails. add_u64 returns no error; it comes out of write_toml.
    too_big.add_u64("n", 9223372036854775808ull);
    auto r = write_toml(too_big);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "out-of-range value for u64 type");
}

}  // namespace
}  // namespace doz
