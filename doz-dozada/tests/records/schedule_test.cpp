// Reminder order, creation, carrying over and recurrence across month and year ends, and
// the parsing and formatting of times.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "records/schedule.hpp"

namespace doz::dozada {
namespace {

// Builds a task with only the fields that ordering and recurrence look at; the title follows from
// the id. Times are seconds since midnight, so 32400 is 09:00.
Task make(uint64_t id, std::string day, std::optional<uint32_t> at = {}, bool done = false,
          bool current = false, Repeat repeat = Repeat::once) {
    Task t;
    t.id = id;
    t.title = "t" + std::to_string(id);
    t.day = std::move(day);
    t.at = at;
    t.done = done;
    t.current = current;
    t.repeat = repeat;
    return t;
}

// Reduces the result to ids so that a failed order check prints readable numbers. The pointers
// refer into the caller's task list, which must outlive them.
std::vector<uint64_t> ids(const std::vector<const Task*>& tasks) {
    std::vector<uint64_t> out;
    for (const Task* t : tasks)
        out.push_back(t->id);
    return out;
}

TEST(Schedule, TasksOfDayFollowTheReminderOrder) {
    const std::vector<Task> tasks = {
        make(1, "2025-03-10", 32400),           // 09:00
        make(2, "2025-03-10", std::nullopt),    // no time
        make(9, "2025-03-10", 28800),           // 08:00, larger id
        make(4, "2025-03-10", 60, true, true),  // current and done
        make(5, "2025-03-11", 0),               // another day
        make(6, "2025-03-10", 28800, true),     // done
        make(3, "2025-03-10", 28800),           // same time, smaller id
    };
    // The current task leads even though it is done and has the earliest time. Then come open
    // tasks by time, with ids breaking ties (3 before 9 at 08:00), then the open task without a
    // time, and done tasks last.
    EXPECT_THAT(ids(tasks_of_day(tasks, "2025-03-10")), ::testing::ElementsAre(4, 3, 9, 1, 2, 6));
    // Days are compared as text, so the unpadded spelling of the same date finds nothing.
    EXPECT_TRUE(tasks_of_day(tasks, "2025-3-10").empty());
}

// A repeating reminder needs a start time and a nonzero interval in minutes; without either, both
// every and until are dropped.
TEST(Schedule, AddTaskSetsTheWindowAndIds) {
    struct Case {
        NewTask input;
        std::optional<uint32_t> every;
        std::optional<uint32_t> until;
    };
    // With no end given, the window lasts 28800 s (8 h): 32400 + 28800 = 61200. An end before the
    // start is raised to the start, so 28800 becomes 32400. The window may run past midnight, as
    // 86000 + 28800 = 114800 shows, but 4294967000 + 28800 would overflow 32 bits and stops at
    // 4294967295.
    const std::vector<Case> cases = {
        {{.title = "a", .day = "d", .at = 32400, .every = 30}, 30, 61200},
        {{.title = "a", .day = "d", .at = 32400, .until = 28800, .every = 30}, 30, 32400},
        {{.title = "a", .day = "d", .at = 32400, .until = 36000, .every = 30}, 30, 36000},
        {{.title = "a", .day = "d", .at = 32400, .until = 36000, .every = 0},
         std::nullopt,
         std::nullopt},
        {{.title = "a", .day = "d", .until = 36000, .every = 30}, std::nullopt, std::nullopt},
        {{.title = "a", .day = "d", .at = 86000, .every = 15}, 15, 114800},
        {{.title = "a", .day = "d", .at = 4294967000u, .every = 15}, 15, 4294967295u},
    };
    for (const auto& c : cases) {
        TaskStore store;
        ASSERT_TRUE(add_task(store, c.input));
        EXPECT_EQ(store.file.tasks[0].every, c.every);
        EXPECT_EQ(store.file.tasks[0].until, c.until);
    }

    // The title is trimmed of Unicode blanks as well as ASCII ones: U+3000 is the ideographic
    // space that Chinese input methods produce.
    TaskStore store;
    auto id = add_task(
        store, {.title = " \u3000 写周报\t", .day = "2025-03-10", .repeat = Repeat::weekly});
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(store.file.next_id, 2u);
    EXPECT_TRUE(store.dirty);
    const Task& t = store.file.tasks[0];
    EXPECT_EQ(t.title, "写周报");
    EXPECT_EQ(t.repeat, Repeat::weekly);
    // The creation time comes from the clock in Unix seconds; a value in another unit or an unset
    // 0 would be wrong, and this lower bound catches the 0.
    EXPECT_GT(t.created_at, 1700000000u);
    EXPECT_FALSE(t.at || t.done || t.current || t.done_at || t.fired_on);

    // A stored next_id below an existing id is not handed out again.
    TaskStore low;
    // The stored counter says 2 but id 5 is taken, so the new id is 5 + 1 = 6 and the counter
    // moves on to 7.
    low.file = TaskFile{2, {make(5, "d")}};
    EXPECT_EQ(add_task(low, {.title = "x", .day = "d"}), 6u);
    EXPECT_EQ(low.file.next_id, 7u);
    // At the end of the id space nothing is added rather than wrapping.
    TaskStore full;
    // One past the largest id would wrap to 0. The refusal must leave the store unmarked, or an
    // unchanged file would be saved.
    full.file = TaskFile{0, {make(UINT64_MAX, "d")}};
    EXPECT_FALSE(add_task(full, {.title = "x", .day = "d"}));
    EXPECT_EQ(full.file.tasks.size(), 1u);
    EXPECT_FALSE(full.dirty);
}

TEST(Schedule, CarryOverMovesUnfinishedTasksOfPastDays) {
    TaskStore store;
    store.file.tasks = {
        make(1, "2025-03-01"),                                      // once
        make(2, "2025-03-01", {}, false, false, Repeat::weekly),    // a Saturday
        make(3, "2025-03-07", {}, false, false, Repeat::workdays),  // a Friday
        make(4, "2025-03-01", {}, true),                            // done
        make(5, "2025-03-10"),                                      // today
        make(6, "2025-03-12", {}, false, false, Repeat::daily),     // future
        make(7, "1999-99-99", {}, false, false, Repeat::daily),     // does not parse
        make(8, "2999-99-99", {}, false, false, Repeat::daily),     // after today
    };
    // Each task starts with a fired mark, so the loop below can tell which ones had it cleared. A
    // moved task must lose it to be able to fire on its new day.
    for (auto& t : store.file.tasks)
        t.fired_on = t.day + "@09:00";
    // Tasks 1, 2, 3 and 7 move. The weekly one steps from 03-01 through 03-08 to 03-15, the first
    // Saturday not before today, so it lands in the future rather than on today. Past and future
    // are decided on the text: "1999-99-99" sorts before today and, having no next day, goes to
    // today, while "2999-99-99" sorts after it and stays.
    EXPECT_EQ(carry_over_tasks(store, "2025-03-10"), 4u);
    EXPECT_TRUE(store.dirty);
    const std::vector<std::string> days = {"2025-03-10", "2025-03-15", "2025-03-10", "2025-03-01",
                                           "2025-03-10", "2025-03-12", "2025-03-10", "2999-99-99"};
    for (size_t i = 0; i < days.size(); ++i) {
        EXPECT_EQ(store.file.tasks[i].day, days[i]) << i;
        // These are indices, one below the task ids.
        const bool moved = i == 0 || i == 1 || i == 2 || i == 6;
        EXPECT_EQ(store.file.tasks[i].fired_on.has_value(), !moved) << i;
    }

    // With nothing to move the store stays clean, so no save is triggered.
    TaskStore none;
    none.file.tasks = {make(1, "2025-03-10")};
    EXPECT_EQ(carry_over_tasks(none, "2025-03-10"), 0u);
    EXPECT_FALSE(none.dirty);
}

TEST(Schedule, CarryOverAcrossTheYearEnd) {
    TaskStore store;
    store.file.tasks = {
        make(1, "2025-12-29", {}, false, false, Repeat::weekly),    // Monday
        make(2, "2025-12-31", {}, false, false, Repeat::workdays),  // Wednesday
        make(3, "2025-12-30", {}, false, false, Repeat::daily),    make(4, "2025-12-31"),
        make(5, "2015-01-01", {}, false, false, Repeat::daily),  // beyond 4000 steps
    };
    // Task 2 steps over Thursday 01-01 and Friday 01-02, skips the weekend and lands on Monday
    // 01-05; New Year's Day counts as a workday. Task 5 is 4020 daily steps behind, past the step
    // limit, and is put on today directly.
    EXPECT_EQ(carry_over_tasks(store, "2026-01-03"), 5u);  // a Saturday
    EXPECT_EQ(store.file.tasks[0].day, "2026-01-05");
    EXPECT_EQ(store.file.tasks[1].day, "2026-01-05");
    EXPECT_EQ(store.file.tasks[2].day, "2026-01-03");
    EXPECT_EQ(store.file.tasks[3].day, "2026-01-03");
    EXPECT_EQ(store.file.tasks[4].day, "2026-01-03");
}

TEST(Schedule, NextRepeatDayAndAddDays) {
    struct Case {
        Repeat repeat;
        std::string day;
        std::optional<std::string> next;
    };
    // The leap year cases cover the century rule: 2000 divides by 400 and has a 29 February, 1900
    // does not. Workdays are Monday to Friday with no holiday calendar. A day that does not parse,
    // or a task that does not repeat, has no next day.
    const std::vector<Case> repeats = {
        {Repeat::workdays, "2025-03-07", "2025-03-10"},  // Friday -> Monday
        {Repeat::workdays, "2025-03-08", "2025-03-10"},  // Saturday -> Monday
        {Repeat::workdays, "2025-03-10", "2025-03-11"},  // Monday -> Tuesday
        {Repeat::workdays, "2026-01-02", "2026-01-05"},  // Friday across nothing special
        {Repeat::workdays, "2024-12-31", "2025-01-01"},
        {Repeat::daily, "2024-02-28", "2024-02-29"},
        {Repeat::daily, "2023-02-28", "2023-03-01"},
        {Repeat::daily, "2000-02-28", "2000-02-29"},
        {Repeat::daily, "1900-02-28", "1900-03-01"},
        {Repeat::daily, "2025-12-31", "2026-01-01"},
        {Repeat::daily, "2025-04-30", "2025-05-01"},
        {Repeat::weekly, "2025-12-29", "2026-01-05"},
        {Repeat::weekly, "2024-02-26", "2024-03-04"},
        {Repeat::daily, "2025-13-01", std::nullopt},
        {Repeat::daily, "soon", std::nullopt},
        {Repeat::once, "2025-03-10", std::nullopt},
    };
    for (const auto& c : repeats)
        EXPECT_EQ(next_repeat_day(c.repeat, c.day), c.next) << c.day;

    struct Add {
        std::string day;
        int64_t days;
        std::optional<std::string> result;
    };
    // A day past the end of its month rolls over: February 2025 has 28 days, so the 31st is 3
    // March, even when 0 days are added. Year 0 is the lowest result allowed, and the extreme
    // offsets must give nullopt instead of overflowing the sum.
    const std::vector<Add> adds = {
        {"2025-02-31", 0, "2025-03-03"},
        {"2025-02-31", 1, "2025-03-04"},
        {"2025-1-2", 1, "2025-01-03"},
        {"2025-01-01", -1, "2024-12-31"},
        {"2024-01-01", 366, "2025-01-01"},
        {"2024-03-01", -1, "2024-02-29"},
        {"0001-01-01", -1, "0000-12-31"},
        {"0000-01-01", -1, std::nullopt},
        {"2025-01-01", INT64_MAX, std::nullopt},
        {"2025-01-01", INT64_MIN, std::nullopt},
        {"x", 1, std::nullopt},
    };
    for (const auto& a : adds)
        EXPECT_EQ(add_days(a.day, a.days), a.result) << a.day << a.days;
}

// Padding is optional, a plus sign is accepted and text after a third dash is ignored, but blanks
// are not trimmed.
TEST(Schedule, ParseDate) {
    EXPECT_EQ(parse_date("2025-1-2"), (CivilDate{2025, 1, 2}));
    EXPECT_EQ(parse_date("2025-01-02-x"), (CivilDate{2025, 1, 2}));
    EXPECT_EQ(parse_date("+2025-+01-02"), (CivilDate{2025, 1, 2}));
    // The last entry is 2^32 + 1, which would pass as day 1 if it were cut to 32 bits before the
    // range check.
    for (const char* bad :
         {"2025-13-01", "2025-00-10", "2025-01-32", "2025-01", "2025-01-", " 2025-01-02",
          "2025-01-02 ", "2025-0x-01", "-2025-01-02", "99999999999-01-01", "2025-01-4294967297"})
        EXPECT_FALSE(parse_date(bad)) << bad;
}

// Results are seconds since midnight: "9:5" is 9 * 3600 + 5 * 60 = 32700. Blanks around either
// number are allowed, but only the ASCII colon separates them.
TEST(Schedule, ParseHhmmAndTimeRanges) {
    EXPECT_EQ(parse_hhmm("9:5"), 32700u);
    EXPECT_EQ(parse_hhmm("09:00"), 32400u);
    EXPECT_EQ(parse_hhmm(" 23 : 59 "), 86340u);
    EXPECT_EQ(parse_hhmm("+1:+1"), 3660u);
    for (const char* bad : {"24:00", "12:60", "0900", "09\uFF1A00", "09:00:00", ":30", "9:", ""})
        EXPECT_FALSE(parse_hhmm(bad)) << bad;

    const TimeRange day{32400, 64800};
    // People type ranges with different dashes, so the hyphen, tilde, full-width tilde, en dash
    // and em dash are all taken as separators.
    for (const char* text : {"09:00-18:00", "09:00\uFF5E18:00", "09:00 \u2013 18:00", "09:00~18:00",
                             "09:00\u201418:00", "  9:00 - 18:00 "})
        EXPECT_EQ(parse_time_range(text), day) << text;
    // A missing end gives an open range, with or without the dash. A missing start is an error.
    EXPECT_EQ(parse_time_range("09:00-"), (TimeRange{32400, std::nullopt}));
    EXPECT_EQ(parse_time_range("09:00"), (TimeRange{32400, std::nullopt}));
    // A reversed range is returned as typed; it is add_task that raises an end before the start.
    EXPECT_EQ(parse_time_range("18:00-09:00"), (TimeRange{64800, 32400}));
    for (const char* bad : {"", "   ", "-18:00", "09:00-25:00", "9.30", "09:00-x"})
        EXPECT_FALSE(parse_time_range(bad)) << bad;
}

TEST(Schedule, TimeAndDurationTexts) {
    Task t = make(1, "d", 32400);
    EXPECT_EQ(format_task_time(t), "09:00");
    t.every = 30;
    t.until = 63000;
    EXPECT_EQ(format_task_time(t), "09:00\u201317:30");
    // An end before the start, or no end at all, is shown as the start: until 3600 prints as
    // 09:00, not 01:00.
    t.until = 3600;
    EXPECT_EQ(format_task_time(t), "09:00\u201309:00");
    t.until.reset();
    EXPECT_EQ(format_task_time(t), "09:00\u201309:00");
    // Without a nonzero interval the end is not shown, even if one is stored.
    t.every = 0;
    t.until = 63000;
    EXPECT_EQ(format_task_time(t), "09:00");
    // Times past a day wrap for display: 90000 - 86400 = 3600, so 01:00.
    EXPECT_EQ(format_task_time(make(1, "d", 90000)), "01:00");
    EXPECT_EQ(format_task_time(make(1, "d")), std::nullopt);

    EXPECT_EQ(format_duration(45), "每 45 分钟");
    EXPECT_EQ(format_duration(120), "每 2 小时");
    EXPECT_EQ(format_duration(90), "每 1 小时 30 分");
    EXPECT_EQ(format_duration(0), std::nullopt);
    EXPECT_EQ(format_duration(std::nullopt), std::nullopt);
}

// The local date follows TZ: at any moment UTC+14 is one or two days ahead of UTC-12.
TEST(Schedule, LocalTodayFollowsTheTimeZone) {
    // The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned.
    const char* old = getenv("TZ");
    const std::string saved = old ? old : "";
    // POSIX TZ offsets count westward, so "UTC+12" is twelve hours behind UTC and "UTC-14"
    // fourteen ahead.
    setenv("TZ", "UTC+12", 1);
    tzset();
    const std::string west = local_today();
    setenv("TZ", "UTC-14", 1);
    tzset();
    const std::string east = local_today();
    // The zone is put back before the checks, since a failed ASSERT returns at once and would
    // leave later tests in the wrong zone. An unset TZ must be unset again, as an empty one means
    // something else.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    ASSERT_TRUE(parse_date(west));
    // The zones are 26 hours apart. At 11:00 UTC it is 23:00 the day before in the west and 01:00
    // the day after in the east, two dates on; at most other hours the gap is one.
    EXPECT_TRUE(east == add_days(west, 1) || east == add_days(west, 2)) << west << " " << east;
}

}  // namespace
}  // namespace doz::dozada
