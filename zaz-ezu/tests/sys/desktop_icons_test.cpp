/*
 * Checks how the box reads its marker file and puts hidden desktop icons back, against a fake
 * desktop whose style value, delay and write errors each test sets. The marker decides whether a
 * restore may touch the icons at all, and it is gone after every restore tried here, even one that
 * timed out. Trace and sleep are passed in as functions, so the tests can count the waits without
 * spending the time.
 */
#include "sys/desktop_icons.hpp"

#include <gtest/gtest.h>

#include "dtest/temp_dir.hpp"
#include "dtest/text_file.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace doz::box {
namespace {

using dtest::TempDir;
using dtest::write_text;

TEST(IconsMarker, OnlyATrimmedOneCounts) {
    TempDir dir;
    struct Case {
        std::optional<std::string> text;
        bool set;
    };
    // Whitespace around the text is dropped and the rest must be exactly 1, so 11 fails although
    // it starts with it. The \xff case is split into two literals because a hex escape would
    // otherwise swallow the following 1 as another digit.
    const Case cases[] = {
        {"1", true},
        {"1\r\n", true},
        {" 1 ", true},
        {"\t1\n\n", true},
        {"11", false},
        {"", false},
        {"0", false},
        {"yes", false},
        {"\xff"
         "1",
         false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("<missing>"));
        // The cases share one folder, so the previous marker must go first or the missing-file
        // case would read it.
        fs::remove(dir / "box_icons_owned");
        if (c.text)
            write_text(dir / "box_icons_owned", *c.text);
        EXPECT_EQ(read_icons_owned(dir.path()), c.set);
    }
    remove_icons_owned(dir.path());
    remove_icons_owned(dir.path());  // a missing marker is no failure
    EXPECT_FALSE(fs::exists(dir / "box_icons_owned"));
}

TEST(IconsRestore, StartAndExit) {
    enum class When { start, exit };
    struct Case {
        const char* name;
        When when;
        bool marker;
        bool window;
        // Empty stands for a desktop without the style property; a restore must leave it absent
        // and not create it.
        std::optional<int32_t> style;
        std::vector<int32_t> sets;
        std::vector<std::string> trace;
        std::optional<int32_t> style_after;
    };
    const std::string start_line = kTraceRestoredAtStart;
    const std::string exit_line = kTraceRestoredOnExit;
    // Only style 0 with a marker leads to a write, of 2. The two moments differ in the trace: at
    // exit a visible style 1 is left alone but still traced, while at start a visible style 2
    // drops the marker silently.
    const Case cases[] = {
        {"start, hidden", When::start, true, true, 0, {2}, {start_line}, 2},
        {"start, visible: only the marker goes", When::start, true, true, 2, {}, {}, 2},
        {"start, no marker", When::start, false, true, 0, {}, {}, 0},
        {"start, no desktop window", When::start, true, false, 0, {2}, {start_line}, 2},
        {"start, no property", When::start, true, true, std::nullopt, {}, {}, std::nullopt},
        {"exit, visible", When::exit, true, true, 1, {}, {exit_line}, 1},
        {"exit, hidden", When::exit, true, true, 0, {2}, {exit_line}, 2},
        {"exit, no marker", When::exit, false, true, 0, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.marker)
            write_text(dir / "box_icons_owned", "1\n");
        FakeDesktopIcons icons;
        icons.window = c.window;
        icons.value = c.style;
        std::vector<std::string> trace;
        auto tracer = [&](std::string_view line) { trace.emplace_back(line); };
        auto no_sleep = [](std::chrono::milliseconds) {};
        if (c.when == When::start)
            restore_icons_at_start(icons, dir.path(), tracer, no_sleep);
        else
            restore_icons_on_exit(icons, dir.path(), tracer, no_sleep);
        EXPECT_EQ(icons.sets, c.sets);
        EXPECT_EQ(trace, c.trace);
        EXPECT_EQ(icons.value, c.style_after);
        EXPECT_FALSE(fs::exists(dir / "box_icons_owned"));
    }
}

TEST(IconsRestore, ToggleWaitsInStepsAndATimeOutStillTracesAndRemoves) {
    // Stands in for the sleep: checks that each wait is 25 ms and counts it in the caller's
    // variable.
    auto counting = [](int& polls) {
        return [&polls](std::chrono::milliseconds d) {
            EXPECT_EQ(d, 25ms);
            ++polls;
        };
    };
    {
        SCOPED_TRACE("a desktop that applies the style after three reads");
        FakeDesktopIcons icons;
        icons.value = 0;
        icons.lag_reads = 3;
        int polls = 0;
        EXPECT_EQ(show_desktop_icons(icons, counting(polls)), true);
        EXPECT_EQ(polls, 4);
    }
    {
        SCOPED_TRACE("a desktop that never applies it");
        TempDir dir;
        write_text(dir / "box_icons_owned", "1");
        FakeDesktopIcons icons;
        icons.value = 0;
        // A negative lag means the written style never shows up in a read, which forces the
        // time-out.
        icons.lag_reads = -1;
        int polls = 0;
        auto shown = show_desktop_icons(icons, counting(polls));
        ASSERT_FALSE(shown);
        EXPECT_EQ(shown.error().message(), "资源管理器没有完成桌面图标切换");
        // 80 waits of 25 ms make the limit 2 seconds. This must be checked before the restore
        // below, which adds to the same counter.
        EXPECT_EQ(polls, 80);
        std::vector<std::string> trace;
        restore_icons_at_start(
            icons, dir.path(), [&](std::string_view l) { trace.emplace_back(l); }, counting(polls));
        // The restore swallows the time-out: it traces the usual line and removes the marker, so a
        // later start will not try again.
        EXPECT_EQ(trace, std::vector<std::string>{kTraceRestoredAtStart});
        EXPECT_FALSE(fs::exists(dir / "box_icons_owned"));
    }
}

TEST(IconsRestore, RefusedWritesNameTheirRoute) {
    for (bool window : {true, false}) {
        SCOPED_TRACE(window);
        FakeDesktopIcons icons;
        icons.window = window;
        icons.value = 0;
        icons.set_error = doz::Error(doz::ErrorKind::other, "no xfconfd");
        auto shown = show_desktop_icons(icons, [](std::chrono::milliseconds) {});
        ASSERT_FALSE(shown);
        // With a desktop window the message is fixed and the cause is left out; without one, the
        // text of the failed write is appended to the prefix.
        EXPECT_EQ(shown.error().message(),
                  window ? "无法切换桌面图标层" : "写入 HideIcons 失败：no xfconfd");
    }
}

}  // namespace
}  // namespace doz::box
