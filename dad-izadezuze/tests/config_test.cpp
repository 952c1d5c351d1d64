// organizer.toml: the reader, normalisation, the written form, load, save and persist.
#include "dad/config.hpp"

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doz/config_store.hpp"
#include "fixture.hpp"

namespace {
namespace fs = std::filesystem;
using dad::Category;
using dad::OrganizerConfig;
using dad_test::OrganizerTest;
using dad_test::read_file;
using dad_test::write_file;

// A text that does not parse records a test failure and yields a default-constructed record, so
// the caller's checks still run. The streamed c.error() is evaluated only when the expectation
// fails, when there is an error to read.
OrganizerConfig parsed_normalized(std::string_view text) {
    auto c = OrganizerConfig::parse(text);
    EXPECT_TRUE(c) << text << "\n -> " << c.error().text();
    if (!c)
        return {};
    c->normalize();
    return *c;
}

// Keeps the list's order and any repeated key, so a comparison also catches misplaced or doubled
// categories.
std::vector<std::string> keys_of(const std::vector<Category>& cats) {
    std::vector<std::string> out;
    for (const auto& c : cats)
        out.push_back(c.key);
    return out;
}

// The checks see the record after parse and normalize together, so a number out of range shows up
// here as its clamped value and not as an error.
TEST(OrganizerConfigRead, ValuesLoadWithMissingKeyDefaultsAndNormalisation) {
    struct Case {
        const char* text;
        std::function<void(const OrganizerConfig&)> check;
    };
    const std::vector<std::string> builtin_keys = keys_of(dad::builtin_categories());
    const Case cases[] = {
        {"",
         [&](const OrganizerConfig& c) {
             // An empty text has no ignore patterns, unlike a file that does not exist, for which
             // load gives the default patterns.
             EXPECT_TRUE(c.ignore.empty());
             EXPECT_EQ(keys_of(c.categories), builtin_keys);
             EXPECT_EQ(c.hotkey, "Alt+d");
             EXPECT_FALSE(c.library_root || c.tile_fixed_x || c.last_tab);
             EXPECT_TRUE(c.enabled && c.auto_classify && c.hotkey_enabled && c.acrylic);
             EXPECT_EQ(c.panel_width, 480u);
             EXPECT_EQ(c.acrylic_alpha, 170);
         }},
        {"ignore = []", [](const OrganizerConfig& c) { EXPECT_TRUE(c.ignore.empty()); }},
        {"categories = []",
         [&](const OrganizerConfig& c) { EXPECT_EQ(keys_of(c.categories), builtin_keys); }},
        {"acrylic_alpha = 50", [](const OrganizerConfig& c) { EXPECT_EQ(c.acrylic_alpha, 120); }},
        {"acrylic_alpha = 300", [](const OrganizerConfig& c) { EXPECT_EQ(c.acrylic_alpha, 255); }},
        {"panel_width = 100\npanel_height = 5000",
         [](const OrganizerConfig& c) {
             // The width 100 is raised to the lower bound 320, and the height 5000 is cut to the
             // upper bound 1000.
             EXPECT_EQ(c.panel_width, 320u);
             EXPECT_EQ(c.panel_height, 1000u);
         }},
        {"tile_offset = -1000", [](const OrganizerConfig& c) { EXPECT_EQ(c.tile_offset, -400); }},
        {"tile_fixed_x = 12", [](const OrganizerConfig& c) { EXPECT_EQ(c.tile_fixed_x, 12); }},
        {"hidden = [\"b\", \"a\", \"a\"]",
         [](const OrganizerConfig& c) {
             // The paths are kept in a set, so the written order and the second "a" are lost.
             EXPECT_EQ(std::vector<std::string>(c.hidden.begin(), c.hidden.end()),
                       (std::vector<std::string>{"a", "b"}));
         }},
        {"library_root = \" \\u3000 \"\nhotkey = \"\"",
         [](const OrganizerConfig& c) {
             EXPECT_FALSE(c.library_root);
             EXPECT_EQ(c.hotkey, "Alt+d");
         }},
        {"zzz = [1, { a = 2 }]\n[unknown_table]\nx = 1",
         [](const OrganizerConfig& c) { EXPECT_EQ(c, parsed_normalized("")); }},
        // Enums as text and as a one-key table of an empty table.
        {"open_mode = \"click\"\ntile_mode = { fixed = {} }\nsort_by = \"type\"\n"
         "view_mode = \"grid\"",
         [](const OrganizerConfig& c) {
             EXPECT_EQ(c.open_mode, dad::OpenMode::click);
             EXPECT_EQ(c.tile_mode, dad::TileMode::fixed);
             EXPECT_EQ(c.sort_by, dad::SortBy::type);
             EXPECT_EQ(c.view_mode, dad::ViewMode::grid);
         }},
        // A byte-order mark is skipped.
        {"\xEF\xBB\xBFsort_desc = true",
         [](const OrganizerConfig& c) { EXPECT_TRUE(c.sort_desc); }},
        // Categories positionally, with surplus elements ignored; inline tables too.
        {"categories = [[\"pics\", \"P\", [\"JPG\"], \"extra\"], [\"x\", \"y\"], "
         "{ key = \"z\", label = \"Z\", other = 1 }]",
         [](const OrganizerConfig& c) {
             // Normalising puts the missing "folder" in front and "other" at the end, so the three
             // categories of the text sit at indices 1 to 3.
             EXPECT_EQ(keys_of(c.categories),
                       (std::vector<std::string>{"folder", "pics", "x", "z", "other"}));
             EXPECT_EQ(c.categories[1].exts, std::vector<std::string>{"jpg"});
             EXPECT_TRUE(c.categories[2].exts.empty());
         }},
        {"overrides = { \"/d/b.txt\" = \"doc\", \"/d/a\" = \"gone\" }\nlast_tab = \"gone\"",
         [](const OrganizerConfig& c) {
             // With no categories in the text the built-in ones apply. "doc" is among them and its
             // override stays; "gone" names no category, so its override and the last tab are
             // dropped.
             EXPECT_EQ(c.overrides, (std::map<std::string, std::string>{{"/d/b.txt", "doc"}}));
             EXPECT_FALSE(c.last_tab);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        k.check(parsed_normalized(k.text));
    }
    // The same keys in another order read the same.
    EXPECT_EQ(parsed_normalized("sort_desc = true\npanel_width = 600\nhotkey = \"F1\""),
              parsed_normalized("hotkey = \"F1\"\nsort_desc = true\npanel_width = 600"));
}

// One bad value gives an error in place of a record; the good keys beside it are not kept.
TEST(OrganizerConfigRead, AnyBadValueFailsTheWholeFile) {
    struct Case {
        const char* text;
        // Looked up as a substring of the error text. The empty string is found in any text, so
        // those cases check just that parsing fails.
        const char* error_part;
    };
    // The numbers here do not fit their integer type: 70000 is above 65535, and 2147483648 is one
    // more than an i32 holds. A number that fits the type but not the setting's range, such as an
    // acrylic_alpha of 300, is clamped by normalize instead. Variant names are matched with their
    // case.
    const Case cases[] = {
        {"open_mode = \"Hover\"", "unknown variant `Hover`"},
        {"sort_by = \"NAME\"", "unknown variant `NAME`"},
        {"tile_mode = \"float\"", "unknown variant `float`"},
        {"view_mode = \"Grid\"", "unknown variant `Grid`"},
        {"open_mode = { hover = 1 }", "invalid type"},
        {"acrylic_alpha = 70000", "u16"},
        {"panel_width = -1", "u32"},
        {"tile_offset = 2147483648", "i32"},
        {"tile_fixed_x = -2147483649", "i32"},
        {"enabled = \"yes\"", "expected a boolean"},
        {"panel_height = 500.0", "invalid type"},
        {"library_root = [\"a\"]", "invalid type"},
        {"ignore = [\"a\", 1]", "invalid type"},
        {"hidden = [1]", "invalid type"},
        {"overrides = { \"/a\" = 1 }", "invalid type"},
        {"enabled = true\nenabled = false", ""},
        {"categories = [1]", "struct Category"},
        {"categories = [[\"only-key\"]]", "struct Category"},
        {"[[categories]]\nkey = \"a\"", "missing field `label`"},
        {"[[categories]]\nkey = \"a\"\nlabel = \"A\"\nexts = \"jpg\"", "invalid type"},
        {"[[categories]]\nkey = \"a\"\nkey = \"b\"\nlabel = \"A\"", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        auto c = OrganizerConfig::parse(k.text);
        // Stops the test when a text parses after all, since the next line needs an error to read.
        ASSERT_FALSE(c);
        EXPECT_NE(c.error().text().find(k.error_part), std::string::npos) << c.error().text();
    }
}

// Runs one list through all the category rules at once, because they affect each other: keys are
// cleaned before repeats are numbered, and the numbering has to see the keys already handed out.
TEST(OrganizerConfigNormalize, CategoryStepsRunInOrder) {
    OrganizerConfig c;
    // Cleaning drops the spaces, the "!" and the Chinese characters from these keys: "a b" becomes
    // "ab", and a key with nothing left becomes "custom". "Folder" differs from "folder" by case,
    // so it is an ordinary key and the real "folder" is still added in front.
    c.categories = {
        Category::make("doc", "D", {" .JPG ", "..", "", ". Png", ".tar.gz"}),
        Category::make("doc", "D2", {}),
        Category::make("other", "O1", {"x"}),
        Category::make("Folder", "F", {}),
        Category::make("doc", "D3", {}),
        Category::make("我的 分类!", "mine", {}),
        Category::make("\xE5\x88\x86", "mine2", {}),
        Category::make(" my-key 1 ", "k", {}),
        Category::make("a b", "  ", {}),
        Category::make("other", "O2", {}),
        Category::make("a", "", {}),
        Category::make("a", "", {}),
        Category::make("a_2", "", {}),
    };
    c.normalize();
    // Repeats are numbered from _2 in list order. The second "a" takes "a_2", so the "a_2" written
    // after it is now a repeat itself and becomes "a_2_2". The second "other" is renamed to
    // "other_2" and keeps its place.
    EXPECT_EQ(
        keys_of(c.categories),
        (std::vector<std::string>{"folder", "doc", "doc_2", "Folder", "doc_3", "custom", "custom_2",
                                  "my-key1", "ab", "other_2", "a", "a_2", "a_2_2", "other"}));
    // Outer white space and leading dots go, and letters are lowered. ".." and "" leave nothing
    // and are dropped, while the inner dot of "tar.gz" stays.
    EXPECT_EQ(c.categories[1].exts, (std::vector<std::string>{"jpg", "png", "tar.gz"}));
    // A blank label takes the key as it was given, "a b", not the cleaned "ab".
    EXPECT_EQ(c.categories[8].label, "a b");
    EXPECT_EQ(c.categories[10].label, "a");
    // The first "other" moved to the end without extensions; the label stays.
    EXPECT_EQ(c.categories.back().label, "O1");
    EXPECT_TRUE(c.categories.back().exts.empty());

    // "folder" in third place keeps its place and loses its extensions.
    OrganizerConfig f;
    f.categories = {Category::make("doc", "D", {}), Category::make("image", "I", {}),
                    Category::make("folder", "F", {"png"})};
    f.normalize();
    // The list had no "other", so one is appended; "folder" is present and is not added again.
    EXPECT_EQ(keys_of(f.categories), (std::vector<std::string>{"doc", "image", "folder", "other"}));
    EXPECT_TRUE(f.categories[2].exts.empty());

    // An already normalised configuration stays as it is.
    OrganizerConfig again = c;
    // A second pass must find nothing to do. If it numbered keys again, categories would change
    // their names from one load to the next, and the overrides that refer to them would no longer
    // match.
    again.normalize();
    EXPECT_EQ(again, c);
}

TEST(OrganizerConfigNormalize, RangesPatternsAndTexts) {
    OrganizerConfig c;
    c.tile_offset = 500;
    c.panel_width = 2000;
    c.panel_height = 100;
    c.acrylic_alpha = 0;
    c.hotkey = " Ctrl+K ";
    // The three bytes at the end are U+3000 in UTF-8, which is trimmed like the plain spaces.
    c.library_root = "  /data/lib \xE3\x80\x80";
    c.ignore = {" *.TMP ", "", "Thumbs.db", " \t"};
    c.last_tab = "doc";
    c.normalize();
    EXPECT_EQ(c.tile_offset, 400);
    EXPECT_EQ(c.panel_width, 900u);
    EXPECT_EQ(c.panel_height, 300u);
    EXPECT_EQ(c.acrylic_alpha, 120);
    EXPECT_EQ(c.hotkey, "Ctrl+K");
    EXPECT_EQ(c.library_root, "/data/lib");
    // Patterns are trimmed and lowered and keep their order; the empty and the blank one are
    // dropped.
    EXPECT_EQ(c.ignore, (std::vector<std::string>{"*.tmp", "thumbs.db"}));
    // "doc" names a category of the normalised record, so the last tab survives.
    EXPECT_EQ(c.last_tab, "doc");
    c.hotkey = "  ";
    c.normalize();
    EXPECT_EQ(c.hotkey, "Alt+d");
}

// Pins the built-in keys, their order and the number of extensions in each, so a change to the
// built-in lists has to be made here as well.
TEST(Categories, BuiltinsAndLookup) {
    auto b = dad::builtin_categories();
    ASSERT_EQ(b.size(), 7u);
    std::vector<std::pair<std::string, size_t>> shape;
    for (const auto& c : b)
        shape.emplace_back(c.key, c.exts.size());
    EXPECT_EQ(shape, (std::vector<std::pair<std::string, size_t>>{{"folder", 0},
                                                                  {"doc", 26},
                                                                  {"image", 18},
                                                                  {"archive", 11},
                                                                  {"media", 19},
                                                                  {"app", 13},
                                                                  {"other", 0}}));
    EXPECT_EQ(b[1].label, "文档");
    EXPECT_EQ(b[4].label, "音视频");
    EXPECT_EQ(b[6].label, "其它");
    // The counts above would not notice a reordered list, so one end of two lists is checked by
    // value.
    EXPECT_EQ(b[3].exts.back(), "001");
    EXPECT_EQ(b[5].exts.front(), "exe");
    // make lowers the extensions and does nothing else: the spaces, the dot and the empty entry
    // stay until normalize removes them.
    EXPECT_EQ(Category::make(" K ", " L ", {".JPG ", "", "Tar.GZ"}),
              (Category{" K ", " L ", {".jpg ", "", "tar.gz"}}));
    std::vector<Category> dup = {Category::make("a", "first", {}),
                                 Category::make("a", "second", {})};
    // With a repeated key the first category wins, and the lookup respects case.
    EXPECT_EQ(dad::find_category(dup, "a")->label, "first");
    EXPECT_FALSE(dad::find_category(dup, "A"));
}

// ---------------------------------------------------------------------------
// The written form.

// The record as an independent reader sees it: Python's tomllib turns the file into
// JSON, compared with the record's own values.
nlohmann::json python_reading(const fs::path& file) {
    // tomllib.load wants a file opened in binary mode. ensure_ascii=False leaves text outside
    // ASCII as UTF-8 in the output.
    const std::string cmd =
        "/usr/bin/python3 -c 'import tomllib,sys,json; "
        "print(json.dumps(tomllib.load(open(sys.argv[1],\"rb\")), ensure_ascii=False))' '" +
        file.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    // Reads until the end of the output, in pieces of at most 4095 bytes; a failed popen skips the
    // loop and is reported as a failure below.
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    // The exit status is not 0 when Python could not read the file, which makes a TOML error a
    // failure here.
    EXPECT_EQ(p ? pclose(p) : -1, 0) << out;
    // Parsing without exceptions gives a discarded value for bad output. That equals no record, so
    // the caller's comparison fails instead of the test being cut off by a throw.
    return nlohmann::json::parse(out, nullptr, false);
}

// Built field by field and not through to_toml, so a mistake in the writer cannot appear on both
// sides of the comparison. A key added to the written form must be added here too, or the
// comparison fails.
nlohmann::json as_json(const OrganizerConfig& c) {
    nlohmann::ordered_json j;
    j["enabled"] = c.enabled;
    j["auto_classify"] = c.auto_classify;
    nlohmann::json cats = nlohmann::json::array();
    for (const auto& k : c.categories)
        cats.push_back({{"key", k.key}, {"label", k.label}, {"exts", k.exts}});
    j["categories"] = cats;
    j["overrides"] = nlohmann::json(c.overrides);
    j["open_mode"] = std::string(dad::to_text(c.open_mode));
    j["hidden"] = c.hidden;
    j["excluded"] = c.excluded;
    // An optional key is entered just when it has a value, as the writer leaves absent ones out; a
    // null here would not equal a missing key.
    if (c.library_root)
        j["library_root"] = *c.library_root;
    j["hotkey"] = c.hotkey;
    j["hotkey_enabled"] = c.hotkey_enabled;
    j["tile_mode"] = std::string(dad::to_text(c.tile_mode));
    j["tile_offset"] = c.tile_offset;
    if (c.tile_fixed_x)
        j["tile_fixed_x"] = *c.tile_fixed_x;
    j["sort_by"] = std::string(dad::to_text(c.sort_by));
    j["sort_desc"] = c.sort_desc;
    j["view_mode"] = std::string(dad::to_text(c.view_mode));
    j["panel_width"] = c.panel_width;
    j["panel_height"] = c.panel_height;
    j["show_hidden"] = c.show_hidden;
    j["ignore"] = c.ignore;
    j["single_click_open"] = c.single_click_open;
    j["remember_tab"] = c.remember_tab;
    if (c.last_tab)
        j["last_tab"] = *c.last_tab;
    // The first element names std::pair and so fixes the element type of the list; the braces
    // after it convert to that type.
    for (auto [k, v] : {std::pair{"confirm_delete", c.confirm_delete},
                        {"show_time", c.show_time},
                        {"show_size", c.show_size},
                        {"show_folders", c.show_folders},
                        {"hide_ext", c.hide_ext},
                        {"close_after_open", c.close_after_open},
                        {"close_on_outside", c.close_on_outside},
                        {"acrylic", c.acrylic}})
        j[k] = v;
    j["acrylic_alpha"] = c.acrylic_alpha;
    // Turns the ordered object into a plain one, whose comparison ignores key order. The order in
    // the file is checked by the golden files.
    return nlohmann::json::parse(j.dump());
}

TEST_F(OrganizerTest, SavedDefaultsMatchTheGoldenFileAndReadBackElsewhere) {
    testing::internal::CaptureStderr();
    OrganizerConfig c = OrganizerConfig::load();
    // A file that does not exist is an ordinary first start, so load prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(c.ignore, dad::default_ignore_patterns());
    ASSERT_TRUE(c.save()) << "the first save creates the folder and the file";
    const std::string written = read_file(toml_path());
    // Compares the bytes, so spacing and key order count too; the next two checks compare the
    // values as Python and as load read them.
    EXPECT_EQ(written, read_file(DAD_GOLDEN_DIR "/organizer_defaults.toml"));
    EXPECT_EQ(python_reading(toml_path()), as_json(c));
    EXPECT_EQ(OrganizerConfig::load(), c);
}

// A record with every key away from its default, every optional key present and texts
// that need escapes.
OrganizerConfig every_key_set() {
    OrganizerConfig c = OrganizerConfig::defaults();
    c.enabled = false;
    // Put behind "folder", with a quote in the key and a backslash, quotes and a line break in the
    // label, so that keys, labels and extensions all pass through the escaping.
    c.categories.insert(c.categories.begin() + 1,
                        Category::make("q\"uote", "标签 \\ \"x\"\n", {"a\\b", "c"}));
    c.overrides = {{"/home/u/Desktop/a b.txt", "doc"}, {"/home/u/Desktop/\xE6\x96\x87", "image"}};
    c.open_mode = dad::OpenMode::click;
    c.hidden = {"/z", "/a\\b"};
    c.excluded = {"/only"};
    c.library_root = "C:\\lib";
    c.tile_mode = dad::TileMode::follow;
    c.tile_offset = -12;
    // The lowest i32, one above the value the reader refuses. It is written as a difference
    // because 2147483648 does not fit an int literal.
    c.tile_fixed_x = -2147483647 - 1;
    c.sort_by = dad::SortBy::modified;
    c.view_mode = dad::ViewMode::grid;
    c.panel_width = 321;
    c.ignore = {"*.x"};
    c.last_tab = "image";
    c.acrylic_alpha = 255;
    return c;
}

// Calls to_toml alone, with no file saved, so a difference here lies in the text and not in the
// saving.
TEST(OrganizerConfigWrite, TheWrittenFormIsExact) {
    struct Case {
        const char* golden;
        OrganizerConfig config;
    } cases[] = {{"organizer_defaults.toml", OrganizerConfig::defaults()},
                 {"organizer_every_key.toml", every_key_set()}};
    for (const Case& c : cases) {
        auto text = c.config.to_toml();
        // Ends the test before *text is read if the record could not be written as TOML.
        ASSERT_TRUE(text) << c.golden;
        EXPECT_EQ(*text, read_file(fs::path(DAD_GOLDEN_DIR) / c.golden)) << c.golden;
    }
}

TEST_F(OrganizerTest, EveryKeyRoundTripsThroughTheFile) {
    const OrganizerConfig c = every_key_set();
    ASSERT_TRUE(c.save());
    EXPECT_EQ(python_reading(toml_path()), as_json(c));
    // Uses parse and not load, because load also normalises, and this record has to come back just
    // as it was written, odd key included.
    auto back = OrganizerConfig::parse(read_file(toml_path()));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c);

    // Absent optional keys are left out and read back as absent.
    OrganizerConfig bare;
    // Saved over the file with every key set, so the missing keys below also show that save
    // replaces the old contents and merges nothing.
    ASSERT_TRUE(bare.save());
    const std::string text = read_file(toml_path());
    for (const char* key : {"library_root", "tile_fixed_x", "last_tab"})
        EXPECT_EQ(text.find(key), std::string::npos) << key;
    // Empty sets are written as empty arrays, and an empty map still gets its table header.
    EXPECT_NE(text.find("hidden = []\nexcluded = []\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n[overrides]\n"), std::string::npos) << text;
    // Ties load to the helper above: for a readable file it gives the same as parse followed by
    // normalize.
    EXPECT_EQ(OrganizerConfig::load(), parsed_normalized(text));
}

// ---------------------------------------------------------------------------
// Load and the writers' refusals.

TEST_F(OrganizerTest, BrokenFileIsReportedOnceAndNeverOverwritten) {
    // Nothing has been saved yet in this test, so the folder has to be made by hand.
    fs::create_directories(toml_path().parent_path());
    const std::string broken = "panel_width = = 3\n";
    write_file(toml_path(), broken);
    testing::internal::CaptureStderr();
    OrganizerConfig c = OrganizerConfig::load();
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind from position 0 tests for a prefix. The parser's own message between prefix and ending
    // is left open.
    EXPECT_EQ(err.rfind("[dad-izadezuze] parse " + toml_path().string() + " failed (", 0), 0u)
        << err;
    EXPECT_TRUE(err.ends_with("); using defaults (read-only)\n")) << err;
    // One line break means one report, and also that the parser's message was kept to a single
    // line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    OrganizerConfig expected = OrganizerConfig::defaults();
    expected.normalize();
    EXPECT_EQ(c, expected);

    const std::string refusal =
        toml_path().string() + " 无法解析，已拒绝覆盖以免丢失配置；请修复或删除该文件后重启";
    // All three ways of writing must refuse with the same message, and the file is read again
    // after each to see that its bytes are untouched.
    for (auto write : std::initializer_list<std::function<doz::Status()>>{
             [&] { return c.save(); }, [&] { return c.save_locked(); },
             [&] { return c.persist(); }}) {
        auto st = write();
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), refusal);
        EXPECT_EQ(read_file(toml_path()), broken);
    }

    // Deleted: this process still refuses; repaired: the merge is written.
    fs::remove(toml_path());
    // The file is gone, so this refusal comes from what the process remembers of the failed load
    // and not from the disk.
    EXPECT_FALSE(c.save());
    write_file(toml_path(), "panel_width = 600\n");
    c.excluded = {"/x"};
    ASSERT_TRUE(c.persist());
    // The width comes from the repaired file while the excluded path comes from the object, so
    // persist merged and did not simply overwrite.
    EXPECT_EQ(c.panel_width, 600u);
    EXPECT_EQ(OrganizerConfig::load().excluded, std::set<std::string>{"/x"});
}

TEST_F(OrganizerTest, FileThatIsNotUtf8LoadsSilentlyAndIsNotReplaced) {
    fs::create_directories(toml_path().parent_path());
    // The bytes FF and FE cannot occur in UTF-8, so this fails before the TOML syntax matters.
    // Unlike a syntax error it prints nothing, but the defaults it yields must not be written over
    // the file either.
    const std::string bytes = "hotkey = \"\xFF\xFE\"\n";
    write_file(toml_path(), bytes);
    testing::internal::CaptureStderr();
    OrganizerConfig c = OrganizerConfig::load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(c.hotkey, "Alt+d");
    // Gives the object a change of its own, so that persist has something to write.
    c.hidden = {"/a"};
    EXPECT_FALSE(c.persist());
    EXPECT_FALSE(c.save_locked());
    EXPECT_EQ(read_file(toml_path()), bytes);
}

TEST_F(OrganizerTest, PersistMergesIntoAFileAnotherProcessChangedUnderTheLock) {
    // Gives both processes the same file to start from.
    ASSERT_TRUE(OrganizerConfig::defaults().save());
    OrganizerConfig mine = OrganizerConfig::load();
    mine.overrides = {{"/d/report.docx", "doc"}};
    mine.excluded = {"/d/x"};
    mine.hidden = {"/d/h"};

    // The helper changes settings and records under the lock and keeps holding it, so
    // persist has to wait and then merge into the changed file.
    dad_test::Child helper = dad_test::Child::spawn(DAD_ORGANIZER_HELPER, {"edit", "300"});
    // Waits until the helper holds the lock; otherwise persist could finish first and there would
    // be no foreign change to merge.
    ASSERT_EQ(helper.line(), "locked\n");
    ASSERT_TRUE(mine.persist());
    EXPECT_EQ(helper.wait(), 0);

    OrganizerConfig on_disk = OrganizerConfig::load();
    // Settings are taken from the file, so the helper's width and hotkey survive, while the
    // overrides, excluded and hidden paths set on this object are written beside them.
    EXPECT_EQ(on_disk.panel_width, 777u);
    EXPECT_EQ(on_disk.hotkey, "Ctrl+K");
    EXPECT_EQ(on_disk.overrides, mine.overrides);
    EXPECT_EQ(on_disk.excluded, std::set<std::string>{"/d/x"});
    EXPECT_EQ(on_disk.hidden, std::set<std::string>{"/d/h"});
    // The object took the other program's settings too.
    EXPECT_EQ(mine, on_disk);
}

TEST_F(OrganizerTest, PersistWhileTheLockIsHeldChangesNothing) {
    ASSERT_TRUE(OrganizerConfig::defaults().save());
    const std::string before = read_file(toml_path());
    OrganizerConfig mine = OrganizerConfig::load();
    mine.hidden = {"/d/h"};
    mine.panel_width = 333;
    // Kept to show that a failed persist leaves the object alone too. A merge would have replaced
    // the width 333 with the one from the file, so even a half-done merge would show.
    const OrganizerConfig copy = mine;
    dad_test::Child holder = dad_test::Child::spawn(DAD_ORGANIZER_HELPER, {"hold", "8000"});
    ASSERT_EQ(holder.line(), "locked\n");
    auto st = mine.persist();
    ASSERT_FALSE(st);
    // A busy lock has an error kind of its own, so a caller can tell it from a file that was
    // refused.
    EXPECT_EQ(st.error().kind(), doz::ErrorKind::would_block);
    EXPECT_EQ(st.error().message(), doz::kLockBusyText);
    EXPECT_EQ(mine, copy);
    EXPECT_EQ(read_file(toml_path()), before);
}

}  // namespace
