/*
 * Checks how settings.toml text becomes BoxSettings, both through load_box_settings and through a
 * BoxSettingsReader that is called repeatedly. Each test writes text into a temporary folder,
 * loads it, and compares three results: the settings, the lines passed to the report callback, and
 * the read-only mark kept for the path. The mark outlives a single load, so the order of writes
 * and loads within a test matters. One table of texts serves both entry points, which must agree
 * on every row.
 */
#include "options/box_settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "doz/config_store.hpp"
#include "dtest/temp_dir.hpp"
#include "dtest/text_file.hpp"

namespace doz::box {
namespace {

using dtest::TempDir;
using dtest::write_text;

struct Loaded {
    BoxSettings s;
    std::vector<std::string> lines;
};

// Reuses one path per folder, so a later call overwrites the earlier text and meets the read-only
// mark the earlier load left.
Loaded load_text(const TempDir& dir, std::string_view text) {
    const auto path = dir / "settings.toml";
    write_text(path, text);
    Loaded out;
    out.s = load_box_settings(path, [&](const std::string& l) { out.lines.push_back(l); });
    return out;
}

// A broken row expects 44, the default size, because one bad value discards the whole file.
struct ButtonCase {
    std::string text;
    bool broken;
    float button;
};

// Sizes are held between 30 and 44: 20 gives 30 and 60 gives 44. Most broken rows also carry a
// valid height of 40, so getting 44 shows that the good key was dropped too. 4294967296 is 2^32,
// one past what 32 bits hold. Unknown keys and tables are accepted.
std::vector<ButtonCase> button_cases() {
    return {
        {"", false, 44},
        {"taskbar_height = 40", false, 40},
        {"taskbar_height = 20", false, 30},
        {"taskbar_height = 60", false, 44},
        {"taskbar_height = -1", true, 44},
        {"taskbar_height = 40.0", true, 44},
        {"taskbar_height = 40\nicon_scale = 4294967296", true, 44},
        {"taskbar_height = 40\nui_theme = \"dark\"", true, 44},
        {"taskbar_height = 40\nui_theme = \"Dark\"\nhover_effect = { Background = {} }", false, 40},
        {"taskbar_height = 40\nicon_size = 3", true, 44},
        {"taskbar_height = 40\ntaskbar_height = 41", true, 44},
        {"taskbar_height = 40\nicon_spacing = { gap = 1 }", true, 44},
        {"taskbar_height = 40\nicon_spacing = 3", true, 44},
        {"taskbar_height = 40\nicon_spacing = []", true, 44},
        {"taskbar_height = 40\nicon_spacing = [1, 2]", true, 44},
        {"taskbar_height = 40\nicon_spacing = { between = 4294967296 }", true, 44},
        {"taskbar_height = 40\nunknown = [1, \"x\"]\n[other]\nkey = 1", false, 40},
        {"taskbar_height = 40\n[icon_spacing]\nbetween = 1\nextra = \"x\"", false, 40},
    };
}

// All rows share one file, so a good row after a broken one also proves that a successful load
// clears the mark.
TEST(BoxSettingsFile, ButtonSizeAndBrokenFiles) {
    TempDir dir;
    for (const auto& c : button_cases()) {
        SCOPED_TRACE(c.text);
        auto got = load_text(dir, c.text);
        EXPECT_EQ(got.s.button_size(), c.button);
        EXPECT_EQ(is_read_only(dir / "settings.toml"), c.broken);
        ASSERT_EQ(got.lines.size(), c.broken ? 1u : 0u);
        if (c.broken) {
            EXPECT_EQ(got.s, BoxSettings{});
            EXPECT_TRUE(got.lines[0].starts_with("[zod-avodozir] parse " +
                                                 (dir / "settings.toml").string() + " failed ("));
            EXPECT_TRUE(got.lines[0].ends_with("); using defaults (read-only)\n"));
        }
    }
}

TEST(BoxSettingsFile, ReaderHasAFreshLoadsOutcomeOnEveryCall) {
    // Each text gets a modification time of its own, and the reader's clock runs an hour
    // ahead, so that the calls after the first take the unchanged path: they must still
    // report a broken file.
    TempDir dir;
    const auto path = dir / "settings.toml";
    // Two hours back leaves room for one second per row while every stamp stays in the past.
    const auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    const auto ahead = std::chrono::duration_cast<std::chrono::nanoseconds>(
        (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch());
    BoxSettingsReader reader([&] { return int64_t(ahead.count()); });
    std::vector<std::string> lines;
    auto report = [&](const std::string& l) { lines.push_back(l); };
    int n = 0;
    for (const auto& c : button_cases()) {
        SCOPED_TRACE(c.text);
        write_text(path, c.text);
        // Without a stamp set by hand, two quick writes could share a modification time and look
        // like an unchanged file.
        std::filesystem::last_write_time(path, base + std::chrono::seconds(++n));
        for (int call = 0; call < 3; ++call) {
            lines.clear();
            const BoxSettings s = reader.load(path, report);
            EXPECT_EQ(s.button_size(), c.button) << call;
            EXPECT_EQ(is_read_only(path), c.broken) << call;
            ASSERT_EQ(lines.size(), c.broken ? 1u : 0u) << call;
            if (c.broken) {
                EXPECT_TRUE(lines[0].starts_with("[zod-avodozir] parse " + path.string()));
            }
        }
    }
    write_text(path, "taskbar_height = 35");
    std::filesystem::last_write_time(path, base + std::chrono::seconds(++n));
    EXPECT_EQ(reader.load(path, report).button_size(), 35);
    // The reader last returned 35 for this path; once the file is gone it must give defaults,
    // silently, not that remembered value.
    std::filesystem::remove(path);
    lines.clear();
    EXPECT_EQ(reader.load(path, report), BoxSettings{});
    EXPECT_TRUE(lines.empty());
}

// A named size applies only while icon_scale is 100: Small turns 100 into 85, but 90 with Large
// stays 90. Scale is held to 50..125 and spacing to -6..6. An unknown name such as Huge is ignored
// without a report.
TEST(BoxSettingsFile, NormalisesIconScaleAndSpacing) {
    struct Case {
        std::string text;
        uint32_t icon_scale;
        int32_t between;
    };
    const Case cases[] = {
        {"icon_size = \"Large\"", 125, 0},
        {"icon_scale = 100\nicon_size = \"Small\"", 85, 0},
        {"icon_scale = 90\nicon_size = \"Large\"", 90, 0},
        {"icon_size = \"Huge\"", 100, 0},
        {"icon_scale = 10", 50, 0},
        {"icon_scale = 200", 125, 0},
        {"icon_spacing = { between = -9 }", 100, -6},
        {"icon_spacing = [9]", 100, 6},
        {"icon_spacing = [-2]", 100, -2},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = load_text(dir, c.text);
        EXPECT_TRUE(got.lines.empty());
        EXPECT_EQ(got.s.icon_scale, c.icon_scale);
        EXPECT_EQ(got.s.icon_spacing.between, c.between);
        // The name is folded into icon_scale and does not survive the load.
        EXPECT_FALSE(got.s.icon_size);
    }
    auto full = load_text(dir,
                          "taskbar_shape = \"Card\"\nmax_width = 7\nui_theme = \"Dark\"\n"
                          "hover_effect = \"Background\"");
    EXPECT_EQ(full.s.taskbar_shape, TaskbarShape::Card);
    EXPECT_EQ(full.s.max_width, 7u);
    EXPECT_EQ(full.s.ui_theme, BoxUiTheme::Dark);
    EXPECT_EQ(full.s.hover_effect, HoverEffect::Background);
}

TEST(BoxSettingsFile, UnreadableTextLeavesTheMarkAlone) {
    TempDir dir;
    const auto path = dir / "settings.toml";
    std::vector<std::string> lines;
    auto report = [&](const std::string& l) { lines.push_back(l); };

    EXPECT_EQ(load_box_settings(path, report), BoxSettings{});  // no file

    write_text(path, "ui_theme = \"nope\"");
    load_box_settings(path, report);
    ASSERT_TRUE(is_read_only(path));
    // UTF-16 and stray bytes: defaults, no message, and the earlier mark stays.
    for (std::string_view bad : {std::string_view("\xff\xfet\0a\0", 6),
                                 std::string_view("taskbar_height = 40 # \xc3\x28")}) {
        write_text(path, bad);
        // The second text holds a valid height of 40 before its bad byte, so 44 shows that nothing
        // of it was used.
        EXPECT_EQ(load_box_settings(path, report).button_size(), 44.0f);
        EXPECT_TRUE(is_read_only(path));
    }
    // The single line comes from the bad ui_theme; the missing file and both undecodable texts
    // added none.
    EXPECT_EQ(lines.size(), 1u);

    // An empty file parses, and that success lifts the mark.
    write_text(path, "");
    load_box_settings(path, report);
    EXPECT_FALSE(is_read_only(path));
}

}  // namespace
}  // namespace doz::box
