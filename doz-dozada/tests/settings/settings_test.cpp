// dozada.toml: defaults, written form, clamps, positional and partial tables, bad types,
// and the load protocol's handling of broken and unreadable files.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "../support/data_dir_fixture.hpp"
#include "doz/config_store.hpp"
#include "settings/config.hpp"

namespace doz::dozada {
namespace {

using testing::DataDirTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the two steps in order: parsing rejects wrong types, then sanitize() pulls values into
// their bounds. A test that wants the parse error calls parse_dozada_config itself.
DozadaConfig parse_sanitized(std::string_view text) {
    auto parsed = parse_dozada_config(text);
    // The message is built only when the check fails, so error() is not called on a good result.
    EXPECT_TRUE(parsed) << text << "\n" << parsed.error().text();
    // After a failed parse the test goes on with the defaults; the failure is already recorded.
    DozadaConfig c = parsed.value_or(DozadaConfig{});
    c.sanitize();
    return c;
}

TEST(DozadaSettings, DefaultsAreWrittenInTheGoldenForm) {
    auto text = serialize_dozada_config(DozadaConfig{});
    ASSERT_TRUE(text);
    // Compares the whole text, so a new key, another order or another number format also needs a
    // change to the golden file.
    EXPECT_EQ(*text, testing::golden("dozada.toml"));
    // The written defaults read back as the defaults.
    EXPECT_EQ(parse_sanitized(*text), DozadaConfig{});
}

TEST(DozadaSettings, AFileThatOnlyEnablesKeepsEveryOtherDefault) {
    DozadaConfig c = parse_sanitized("enabled = true\n");
    DozadaConfig expected;
    expected.enabled = true;
    EXPECT_EQ(c, expected);
    // The comparison above would still hold if the built-in defaults themselves changed. These
    // checks pin the number of patterns and the length of each.
    EXPECT_EQ(c.clipboard.exclude_patterns.size(), 2u);
    EXPECT_EQ(c.clipboard.exclude_patterns[0].size(), 38u);
    EXPECT_EQ(c.clipboard.exclude_patterns[1].size(), 34u);
}

// One row of the table below: the text to read, a getter that turns one setting into text, and the
// text expected after sanitising. Going through text lets numbers, floats and words share one
// table.
struct ClampCase {
    std::string toml;
    std::function<std::string(const DozadaConfig&)> get;
    std::string expected;
};

// Prints the shortest form that reads back as the same float, so 420 has no decimal point.
// Expected values such as f(0.6f) take the same path and avoid a mismatch in digits.
std::string f(float v) {
    return fmt::format("{}", v);
}

TEST(DozadaSettings, SanitizeClampsEveryKeyToItsBounds) {
    // Version has a lower bound but is not cut back to a known number: 0 becomes 1, while 7 stays.
    auto version = [](const DozadaConfig& c) { return std::to_string(c.version); };
    auto interval = [](const DozadaConfig& c) { return std::to_string(c.metrics.interval_secs); };
    auto style = [](const DozadaConfig& c) { return c.metrics.style; };
    auto theme = [](const DozadaConfig& c) { return c.ui.theme; };
    auto tab = [](const DozadaConfig& c) { return c.ui.last_tab; };
    auto cw = [](const DozadaConfig& c) { return f(c.behavior.capsule_width); };
    auto ch = [](const DozadaConfig& c) { return f(c.behavior.capsule_height); };
    auto opacity = [](const DozadaConfig& c) { return f(c.behavior.opacity); };
    auto pw = [](const DozadaConfig& c) { return f(c.ui.panel_width); };
    auto ph = [](const DozadaConfig& c) { return f(c.ui.panel_height); };
    auto items = [](const DozadaConfig& c) { return std::to_string(c.clipboard.max_items); };
    auto chars = [](const DozadaConfig& c) { return std::to_string(c.clipboard.max_text_chars); };
    auto mb = [](const DozadaConfig& c) { return std::to_string(c.clipboard.max_image_mb); };
    auto keep = [](const DozadaConfig& c) { return std::to_string(c.inbox.keep); };
    // Reads both ports at once, so a row shows that replacing one leaves the other as the file
    // gave it.
    auto ports = [](const DozadaConfig& c) {
        return fmt::format("{}/{}", c.mail.imap_port, c.mail.smtp_port);
    };
    auto poll = [](const DozadaConfig& c) { return std::to_string(c.mail.poll_minutes); };
    auto gap = [](const DozadaConfig& c) { return std::to_string(c.dispatch.min_gap_secs); };
    auto port = [](const DozadaConfig& c) { return std::to_string(c.api.port); };

    // Most numeric rows sit on a bound or just past it: an interval of 0 becomes 1, 10 stays and
    // 11 becomes 10. Words must match exactly, so "Ring" falls back to "bar" although "ring" is
    // accepted. A port of 0 takes its default, such as 993, not the nearest valid number. Zero is
    // a permitted value for max_image_mb and min_gap_secs. Infinity is clamped like any number
    // that is too large.
    const std::vector<ClampCase> cases = {
        {"version = 0", version, "1"},
        {"version = 7", version, "7"},
        {"[metrics]\ninterval_secs = 0", interval, "1"},
        {"[metrics]\ninterval_secs = 10", interval, "10"},
        {"[metrics]\ninterval_secs = 11", interval, "10"},
        {"[metrics]\nstyle = \"Ring\"", style, "bar"},
        {"[metrics]\nstyle = \"\"", style, "bar"},
        {"[metrics]\nstyle = \"ring\"", style, "ring"},
        {"[ui]\ntheme = \"Dark\"", theme, "system"},
        {"[ui]\ntheme = \"dark\"", theme, "dark"},
        {"[ui]\nlast_tab = \"Tasks\"", tab, "tasks"},
        {"[ui]\nlast_tab = \"Clip\"", tab, "tasks"},
        {"[ui]\nlast_tab = \"clipboard\"", tab, "tasks"},
        {"[ui]\nlast_tab = \"perf\"", tab, "perf"},
        {"[behavior]\ncapsule_width = 100", cw, "150"},
        {"[behavior]\ncapsule_width = inf", cw, "420"},
        {"[behavior]\ncapsule_width = -inf", cw, "150"},
        {"[behavior]\ncapsule_height = 64.5", ch, "64"},
        {"[behavior]\ncapsule_height = 26", ch, "26"},
        {"[behavior]\nopacity = 1.5", opacity, "1"},
        {"[behavior]\nopacity = 0.2", opacity, f(0.6f)},
        {"[ui]\npanel_width = 100.0", pw, "320"},
        {"[ui]\npanel_width = 800.0", pw, "720"},
        {"[ui]\npanel_height = 1000", ph, "900"},
        {"[ui]\npanel_height = 100", ph, "260"},
        {"[clipboard]\nmax_items = 0", items, "20"},
        {"[clipboard]\nmax_items = 19", items, "20"},
        {"[clipboard]\nmax_items = 20", items, "20"},
        {"[clipboard]\nmax_items = 2000", items, "2000"},
        {"[clipboard]\nmax_items = 2001", items, "2000"},
        {"[clipboard]\nmax_text_chars = 0", chars, "200"},
        {"[clipboard]\nmax_text_chars = 199", chars, "200"},
        {"[clipboard]\nmax_text_chars = 200001", chars, "200000"},
        {"[clipboard]\nmax_image_mb = 0", mb, "0"},
        {"[clipboard]\nmax_image_mb = 4096", mb, "4096"},
        {"[clipboard]\nmax_image_mb = 5000", mb, "4096"},
        {"[inbox]\nkeep = 0", keep, "5"},
        {"[inbox]\nkeep = 4", keep, "5"},
        {"[inbox]\nkeep = 200", keep, "200"},
        {"[inbox]\nkeep = 1000", keep, "200"},
        {"[mail]\nimap_port = 0\nsmtp_port = 587", ports, "993/587"},
        {"[mail]\nimap_port = 143\nsmtp_port = 0", ports, "143/465"},
        {"[mail]\npoll_minutes = 0", poll, "1"},
        {"[mail]\npoll_minutes = 240", poll, "240"},
        {"[mail]\npoll_minutes = 241", poll, "240"},
        {"[dispatch]\nmin_gap_secs = 0", gap, "0"},
        {"[dispatch]\nmin_gap_secs = 60", gap, "60"},
        {"[dispatch]\nmin_gap_secs = 3600", gap, "60"},
        {"[api]\nport = 0", port, "9841"},
        {"[api]\nport = 65535", port, "65535"},
    };
    // Each row is parsed on its own, so no setting carries over from one row to the next.
    for (const auto& c : cases)
        EXPECT_EQ(c.get(parse_sanitized(c.toml)), c.expected) << c.toml;
}

TEST(DozadaSettings, ClampedFloatsAreWrittenAsTheirWidenedValue) {
    DozadaConfig c = parse_sanitized("[behavior]\nopacity = 0.2\n[ui]\npanel_width = 500");
    auto text = serialize_dozada_config(c);
    ASSERT_TRUE(text);
    // The setting is a float but is written as a double, and the float nearest to 0.6 has this
    // value once widened. Writing 0.6 here would fail.
    EXPECT_THAT(*text, HasSubstr("opacity = 0.6000000238418579\n"));
    // A whole number keeps its ".0", so it is still a float in TOML.
    EXPECT_THAT(*text, HasSubstr("panel_width = 500.0\n"));
}

TEST(DozadaSettings, NanPassesTheClamps) {
    DozadaConfig c = parse_sanitized("[behavior]\nopacity = nan");
    // NaN is neither below nor above a bound, so clamping leaves it alone. It is also unequal to
    // itself, which is why this uses isnan and not a comparison of records.
    EXPECT_TRUE(std::isnan(c.behavior.opacity));
}

TEST(DozadaSettings, PartialPositionalAndOddTablesTakeTheirDefaults) {
    // An array in place of a table fills the fields by position, and fields past its end keep
    // their defaults. Unknown keys and tables are ignored. The plain keys have to come before
    // [clipboard], because TOML gives every key after a header to that table.
    DozadaConfig c = parse_sanitized(
        "ui = [500, 600]\n"
        "clock = [false]\n"
        "media = [false, false, true]\n"
        "api = [false, 8080]\n"
        "dispatch = [true]\n"
        "inbox = [false, false, false, false, false, 50, false, true]\n"
        "tasks = [false]\n"
        "metrics = 1979-05-27T07:32:00Z\n"
        "colour = \"red\"\n"
        "[clipboard]\nenabled = false\nsnooze = true\n"
        "[unknown_table]\nx = 1\n");
    // The file gives the whole number 500, which is accepted for a float setting. The reverse
    // fails: keep = 20.0 is among the bad inputs further down.
    EXPECT_EQ(c.ui.panel_width, 500.0f);
    EXPECT_EQ(c.ui.panel_height, 600.0f);
    EXPECT_EQ(c.ui.last_tab, "tasks");
    EXPECT_EQ(c.ui.theme, "system");
    EXPECT_FALSE(c.clock.show);
    // The array had one value, so show is false while the two other settings checked keep their
    // defaults.
    EXPECT_TRUE(c.clock.hour24);
    EXPECT_TRUE(c.clock.show_weekday);
    EXPECT_FALSE(c.media.enabled);
    EXPECT_FALSE(c.media.capsule);
    EXPECT_FALSE(c.api.enabled);
    EXPECT_EQ(c.api.port, 8080);
    EXPECT_TRUE(c.dispatch.wecom);
    EXPECT_FALSE(c.dispatch.mail);
    EXPECT_EQ(c.dispatch.min_gap_secs, 5u);
    EXPECT_FALSE(c.inbox.wechat || c.inbox.wecom || c.inbox.qq || c.inbox.mail || c.inbox.system);
    // The sixth value of the array, after the five source switches checked above.
    EXPECT_EQ(c.inbox.keep, 50u);
    EXPECT_FALSE(c.inbox.badge);
    EXPECT_FALSE(c.tasks.carry_over);
    EXPECT_TRUE(c.tasks.sound);
    // A date-time given for the whole table leaves it at its defaults, whereas a string there is
    // an error.
    EXPECT_EQ(c.metrics, MetricsCfg{});
    EXPECT_FALSE(c.clipboard.enabled);
    // The table is present but lacks this key, so the default list is filled in.
    EXPECT_EQ(c.clipboard.exclude_patterns, ClipboardCfg::default_exclude_patterns());

    // An empty list given in the file stays empty and is written back as such.
    DozadaConfig empty = parse_sanitized("[clipboard]\nexclude_patterns = []\n");
    EXPECT_TRUE(empty.clipboard.exclude_patterns.empty());
    // The empty list has to be written out. If the key were left away, the next read would bring
    // the default patterns back.
    EXPECT_THAT(serialize_dozada_config(empty).value(), HasSubstr("exclude_patterns = []\n"));
    // Texts stay as written, blanks included.
    DozadaConfig texts =
        parse_sanitized("[tasks]\narchive_dir = \"   \"\n[ui]\nmonitor = \"DISPLAY2\"");
    // Three blanks are neither trimmed nor taken as an unset folder.
    EXPECT_EQ(texts.tasks.archive_dir, "   ");
    EXPECT_EQ(texts.ui.monitor, "DISPLAY2");
}

TEST(DozadaSettings, WrongTypesAndRangesFailTheWholeFile) {
    // Unlike the values clamped above, these give no record at all, even if the rest of the file
    // is good. They cover wrong types, negative numbers where none are allowed, a port above
    // 65535, fractions for whole numbers, keys given twice and text that is not TOML.
    const std::vector<std::string> bad = {
        "version = -1",
        "enabled = \"yes\"",
        "hotkey = 1",
        "metrics = \"x\"",
        "clock = 5",
        "ui = [\"wide\"]",
        "clipboard = [[1]]",
        "[metrics]\ninterval_secs = -1",
        "[behavior]\nauto_collapse_secs = -1",
        "[behavior]\ncapsule_width = \"300\"",
        "[inbox]\nwechat = 1",
        "[inbox]\nkeep = 20.0",
        "[mail]\nuser = 5",
        "[api]\nport = 70000",
        "[api]\nport = -1",
        "[clipboard]\nmax_items = -1",
        "[clipboard]\nmax_image_mb = 1.5",
        "[clipboard]\nenabled = \"on\"",
        "[clipboard]\nexclude_patterns = \"x\"",
        "[clipboard]\nexclude_patterns = [1]",
        "[tasks]\nsound = true\nsound = false",
        "enabled = true\nenabled = false",
        "this is not toml",
    };
    for (const auto& text : bad)
        EXPECT_FALSE(parse_dozada_config(text)) << text;
    // The error must lead the user to the spot: it names the key when a single value is wrong, and
    // the struct when the whole table has the wrong type, as the next two checks show.
    EXPECT_THAT(parse_dozada_config("[metrics]\ninterval_secs = -1").error().text(),
                HasSubstr("interval_secs"));
    EXPECT_THAT(parse_dozada_config("metrics = \"x\"").error().text(),
                HasSubstr("struct MetricsCfg"));
    EXPECT_THAT(parse_dozada_config("ui = 1").error().text(), HasSubstr("struct UiCfg"));
}

class DozadaSettingsFile : public DataDirTest {};

TEST_F(DozadaSettingsFile, DataFolderAndPathsFollowLocalAppData) {
    // Removes the folder first, so the next call has to create it and not just return its path.
    std::filesystem::remove_all(data_);
    EXPECT_EQ(dozada_data_dir(), data_);
    EXPECT_TRUE(std::filesystem::is_directory(data_));
    EXPECT_EQ(dozada_toml_path(), data_ / "dozada.toml");
    EXPECT_EQ(dozada_api_token_path(), data_ / "dozada_api_token.txt");
}

TEST_F(DozadaSettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
    const auto path = dozada_toml_path();
    ::testing::internal::CaptureStderr();
    DozadaConfig c = load_dozada_config();
    // A missing file is the normal first start, so nothing is printed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(c, DozadaConfig{});
    EXPECT_FALSE(c.enabled);
    // Loading must not write the defaults out, and the path must not be marked read-only, or a
    // later save would be held back.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(is_read_only(path));
}

TEST_F(DozadaSettingsFile, BrokenFileIsReportedAndMarkedUntilItParsesAgain) {
    const auto path = dozada_toml_path();
    // This is valid TOML, but the negative version does not fit its type. The enabled flag beside
    // it is good, so getting plain defaults below shows that nothing is kept from a file that
    // fails.
    write(path, "version = -1\nenabled = true\n");
    ::testing::internal::CaptureStderr();
    DozadaConfig c = DozadaConfig::load_from(path);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(c, DozadaConfig{});
    EXPECT_THAT(err, StartsWith(fmt::format("[doz-island] parse {} failed (", path.string())));
    EXPECT_THAT(err, HasSubstr("); using defaults (read-only)\n"));
    // The mark belongs to the path, not to the returned record, and tells that the file on disk
    // was not understood and should not be overwritten with defaults.
    EXPECT_TRUE(is_read_only(path));

    write(path, "enabled = true\n");
    c = DozadaConfig::load_from(path);
    EXPECT_TRUE(c.enabled);
    // No explicit clearing is needed here: loading the corrected file has lifted the mark.
    EXPECT_FALSE(is_read_only(path));
}

TEST_F(DozadaSettingsFile, NonUtf8FileIsTreatedLikeABrokenOne) {
    const auto path = dozada_toml_path();
    // The bytes ff and fe never occur in UTF-8. They sit inside a quoted string, so the structure
    // around them is still well formed.
    write(path, "enabled = true\nhotkey = \"\xff\xfe\"\n");
    ::testing::internal::CaptureStderr();
    DozadaConfig c = DozadaConfig::load_from(path);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(c, DozadaConfig{});
    EXPECT_THAT(err, StartsWith(fmt::format("[doz-island] parse {} failed (", path.string())));
    EXPECT_TRUE(is_read_only(path));
    // The mark outlives the load, and this test never loads a good file that would lift it, so it
    // is cleared by hand for the tests that follow.
    clear_read_only(path);
}

}  // namespace
}  // namespace doz::dozada
