#pragma once
// Reminder order, creation, carrying over, recurrence and the texts of times and
// intervals. Day texts are "YYYY-MM-DD" and compare as text. Only add_task reads the
// clock (for created_at); today's date is always passed in.
//
// Threads: the island's GUI thread (the store); the pure functions anywhere.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/task.hpp"

namespace doz::dozada {

// Reminder order: current first, unfinished before done, by `at` (none last), by id.
std::strong_ordering compare_tasks(const Task& a, const Task& b);

// The tasks whose `day` equals `day`, stably sorted by compare_tasks.
std::vector<const Task*> tasks_of_day(const std::vector<Task>& tasks, std::string_view day);

struct NewTask {
    std::string_view title = {};
    std::string_view day = {};
    std::optional<uint32_t> at = {};
    std::optional<uint32_t> until = {};
    std::optional<uint32_t> every = {};
    Repeat repeat = Repeat::once;
};

// Appends a reminder and marks the store dirty; returns its id. nullopt (nothing added)
// when no id is left.
std::optional<uint64_t> add_task(TaskStore& store, const NewTask& input);

// Moves unfinished reminders of days before `today` forward; returns how many moved and
// marks the store dirty when any did.
uint64_t carry_over_tasks(TaskStore& store, std::string_view today);

// The next day of a recurring rule; nullopt when the day does not parse, and for `once`,
// which does not recur.
std::optional<std::string> next_repeat_day(Repeat repeat, std::string_view day);

// `day` plus `days`; nullopt when the day does not parse or the result overflows.
std::optional<std::string> add_days(std::string_view day, int64_t days);

struct CivilDate {
    int32_t year = 1970;
    uint32_t month = 1;  // 1..12
    uint32_t day = 1;    // 1..31 (not checked against the month's length)
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
std::optional<CivilDate> parse_date(std::string_view text);

// "H:M" with blanks allowed around each number; seconds after midnight.
std::optional<uint32_t> parse_hhmm(std::string_view text);

struct TimeRange {
    uint32_t start = 0;
    std::optional<uint32_t> end;
    friend bool operator==(const TimeRange&, const TimeRange&) = default;
};
// "09:00", "09:00-18:00" (also ~, U+2013, U+2014, U+FF5E), "09:00-".
std::optional<TimeRange> parse_time_range(std::string_view text);

// "HH:MM" or "HH:MM–HH:MM"; nullopt without `at`.
std::optional<std::string> format_task_time(const Task& task);

// "每 N 小时", "每 N 分钟" or "每 H 小时 M 分"; nullopt for none or 0.
std::optional<std::string> format_duration(std::optional<uint32_t> minutes);

// Today's local date as a day text.
std::string local_today();

}  // namespace doz::dozada
