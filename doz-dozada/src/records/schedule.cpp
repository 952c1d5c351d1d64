/*
 * Keeps the task list's calendar rules: ordering a day's tasks, adding tasks, moving overdue ones
 * forward, and reading or writing dates and times. Days are stored as text and times as seconds
 * since midnight. Date arithmetic turns the text into a day count from 1970-01-01, adds to it and
 * formats the result again. Parsers and date steps return nullopt for input they cannot handle.
 * add_task and carry_over_tasks change the store in memory and set `dirty`; writing the file is
 * left to the caller.
 */
#include "records/schedule.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "doz/os/clock.hpp"
#include "doz/utf8.hpp"

namespace doz::dozada {
namespace {

// Stands for "no time" in comparisons, so untimed tasks sort after timed ones, and caps the
// default window's end.
constexpr uint32_t kNoTime = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kDefaultWindowSecs = 8 * 3600;
// Bounds the walk for a very old task; 4000 daily steps cover nearly eleven years.
constexpr int kMaxCarrySteps = 4000;
// Day counts beyond this are far outside any calendar the texts can hold; keeping the
// arithmetic below it rules out overflow in the conversions.
constexpr int64_t kMaxDayCount = int64_t{1} << 40;

// Digits with an optional leading '+', nothing else; fails beyond the type's range.
template <class T>
std::optional<T> parse_plain_number(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    T value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Checked arithmetic makes 4294967296 fail for uint32_t instead of wrapping to 0.
        if (__builtin_mul_overflow(value, T{10}, &value))
            return std::nullopt;
        if (__builtin_add_overflow(value, T(c - '0'), &value))
            return std::nullopt;
    }
    return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date (days beyond the month's end count
// on into the next month).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, which puts the leap day at the end. January and February
    // therefore belong to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days since 1 March: 0 for 1 March, 306 for 1 January.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01.
    return era * 146097 + doe - 719468;
}

struct Ymd {
    int64_t y;
    int64_t m;
    int64_t d;
};

// Inverse of days_from_civil, with the same March-based year; mp is 0 for March and 11 for
// February.
Ymd civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

std::optional<int64_t> day_count(std::string_view day) {
    auto date = parse_date(day);
    if (!date)
        return std::nullopt;
    return days_from_civil(date->year, date->month, date->day);
}

// Gives nullopt for years below 0 or above the int32_t range. The bound on the count comes first
// so the conversion cannot overflow.
std::optional<std::string> day_text(int64_t count) {
    if (count > kMaxDayCount || count < -kMaxDayCount)
        return std::nullopt;
    Ymd ymd = civil_from_days(count);
    if (ymd.y > std::numeric_limits<int32_t>::max() || ymd.y < 0)
        return std::nullopt;
    return fmt::format("{:04}-{:02}-{:02}", ymd.y, ymd.m, ymd.d);
}

// 0 = Sunday; 1970-01-01 was a Thursday.
int weekday_of(int64_t count) {
    // Adding 7 keeps the remainder positive for days before 1970: -1 gives (-1 + 7 + 4) % 7 = 3, a
    // Wednesday.
    return static_cast<int>(((count % 7) + 7 + 4) % 7);
}

std::string hhmm_text(uint32_t secs) {
    // A window may end after midnight: 22:00 plus eight hours is 108000, shown as 06:00.
    secs %= 86400;
    return fmt::format("{:02}:{:02}", secs / 3600, secs / 60 % 60);
}

// Byte offset and length of the first range separator in `text`.
struct Separator {
    size_t offset;
    size_t length;
};
// Offset and length are in bytes because the dashes beyond ASCII take three bytes in UTF-8; the
// caller skips the whole character with them.
std::optional<Separator> find_range_separator(std::string_view text) {
    constexpr std::array<char32_t, 5> kSeparators = {U'-', U'~', U'\u2013', U'\u2014', U'\uFF5E'};
    Utf8Chars chars(text);
    for (auto it = chars.begin(); it != chars.end(); ++it) {
        if (std::find(kSeparators.begin(), kSeparators.end(), *it) != kSeparators.end())
            return Separator{it.offset(), it.length()};
    }
    return std::nullopt;
}

}  // namespace

// Current tasks come first, then open before done, then by time, with the id breaking ties so the
// order is stable between calls.
std::strong_ordering compare_tasks(const Task& a, const Task& b) {
    if (a.current != b.current)
        return a.current ? std::strong_ordering::less : std::strong_ordering::greater;
    if (a.done != b.done)
        return a.done ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = a.at.value_or(kNoTime) <=> b.at.value_or(kNoTime); c != 0)
        return c;
    return a.id <=> b.id;
}

// The pointers refer into `tasks`; adding a task to that vector can invalidate them.
std::vector<const Task*> tasks_of_day(const std::vector<Task>& tasks, std::string_view day) {
    std::vector<const Task*> out;
    for (const Task& t : tasks)
        if (t.day == day)
            out.push_back(&t);
    std::stable_sort(out.begin(), out.end(),
                     [](const Task* a, const Task* b) { return compare_tasks(*a, *b) < 0; });
    return out;
}

// When no id is left, the store is unchanged.
std::optional<uint64_t> add_task(TaskStore& store, const NewTask& input) {
    std::optional<uint64_t> id = next_free_task_id(store.file);
    if (!id)
        return std::nullopt;
    Task task;
    task.id = *id;
    task.title = std::string(trim_white_space(input.title));
    task.day = std::string(input.day);
    task.at = input.at;
    // The repeat window needs both a start and a non-zero interval; otherwise `every` and `until`
    // from the input are dropped.
    if (input.at && input.every && *input.every != 0) {
        task.every = input.every;
        // An end before the start is raised to the start. Without an end, 10:00 (36000) gets
        // 64800, or 18:00, and a sum that would overflow becomes kNoTime.
        if (input.until)
            task.until = std::max(*input.until, *input.at);
        else
            task.until =
                *input.at > kNoTime - kDefaultWindowSecs ? kNoTime : *input.at + kDefaultWindowSecs;
    }
    task.repeat = input.repeat;
    task.created_at = os::unix_secs_or_zero();
    store.file.tasks.push_back(std::move(task));
    store.file.next_id = *id + 1;  // next_free_task_id never hands out the largest value
    store.dirty = true;
    return id;
}

// Moves each open task dated before today and returns how many moved. A one-time task lands on
// today; a repeating one lands on its first occurrence not before today.
uint64_t carry_over_tasks(TaskStore& store, std::string_view today) {
    uint64_t moved = 0;
    for (Task& task : store.file.tasks) {
        // Days are compared as text, which matches date order for zero-padded dates with
        // four-digit years.
        if (task.done || !(std::string_view(task.day) < today))
            continue;
        // Today is also the fallback for a repeating task whose day does not parse or whose walk
        // runs out of steps.
        std::string next_day(today);
        if (task.repeat != Repeat::once) {
            std::string cursor = task.day;
            // Stepping from the task's own day keeps its rhythm: a weekly task of 2024-05-01 seen
            // on 2024-05-10 moves to 2024-05-15, still a Wednesday.
            for (int step = 0; step < kMaxCarrySteps; ++step) {
                auto next = next_repeat_day(task.repeat, cursor);
                if (!next)
                    break;
                cursor = std::move(*next);
                if (!(std::string_view(cursor) < today)) {
                    next_day = cursor;
                    break;
                }
            }
        }
        if (next_day == task.day)
            continue;
        task.day = std::move(next_day);
        // Cleared with the move so the old day's mark does not follow the task to its new day.
        task.fired_on.reset();
        ++moved;
    }
    if (moved > 0)
        store.dirty = true;
    return moved;
}

std::optional<std::string> next_repeat_day(Repeat repeat, std::string_view day) {
    auto count = day_count(day);
    if (!count)
        return std::nullopt;
    switch (repeat) {
        case Repeat::once:
            return std::nullopt;
        case Repeat::daily:
            return day_text(*count + 1);
        case Repeat::weekly:
            return day_text(*count + 7);
        case Repeat::workdays:
            // From Friday 2024-05-03 this skips n = 1 and 2 and returns Monday 2024-05-06.
            for (int64_t n = 1; n <= 7; ++n) {
                int wd = weekday_of(*count + n);
                if (wd >= 1 && wd <= 5)
                    return day_text(*count + n);
            }
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> add_days(std::string_view day, int64_t days) {
    auto count = day_count(day);
    if (!count)
        return std::nullopt;
    // Checked before the addition so that the sum cannot overflow.
    if (days > kMaxDayCount || days < -kMaxDayCount)
        return std::nullopt;
    return day_text(*count + days);
}

// Padding is optional, so 2024-5-1 parses.
std::optional<CivilDate> parse_date(std::string_view text) {
    std::array<std::string_view, 3> pieces;
    size_t found = 0;
    size_t start = 0;
    while (found < pieces.size()) {
        size_t hyphen = text.find('-', start);
        pieces[found++] =
            text.substr(start, hyphen == std::string_view::npos ? hyphen : hyphen - start);
        if (hyphen == std::string_view::npos)
            break;
        start = hyphen + 1;
    }
    if (found < pieces.size())
        return std::nullopt;
    auto year = parse_plain_number<int32_t>(pieces[0]);
    auto month = parse_plain_number<uint32_t>(pieces[1]);
    auto mday = parse_plain_number<uint32_t>(pieces[2]);
    if (!year || !month || !mday)
        return std::nullopt;
    // The day is checked against 31 for every month. 2024-02-31 passes, and day_count later treats
    // it as 2 March.
    if (*month < 1 || *month > 12 || *mday < 1 || *mday > 31)
        return std::nullopt;
    return CivilDate{*year, *month, *mday};
}

// Spaces around the colon are allowed and padding is not needed: "9 : 5" gives 9 * 3600 + 5 * 60 =
// 32700. 24:00 is rejected.
std::optional<uint32_t> parse_hhmm(std::string_view text) {
    text = trim_white_space(text);
    size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto hours = parse_plain_number<uint32_t>(trim_white_space(text.substr(0, colon)));
    auto minutes = parse_plain_number<uint32_t>(trim_white_space(text.substr(colon + 1)));
    if (!hours || !minutes || *hours >= 24 || *minutes >= 60)
        return std::nullopt;
    return *hours * 3600 + *minutes * 60;
}

// "9:00-11:30" gives 32400 and 41400. A single time, or one with nothing after the separator, has
// no end. The end may be earlier than the start, since the two are not compared.
std::optional<TimeRange> parse_time_range(std::string_view text) {
    text = trim_white_space(text);
    if (text.empty())
        return std::nullopt;
    auto sep = find_range_separator(text);
    if (!sep) {
        auto start = parse_hhmm(text);
        if (!start)
            return std::nullopt;
        return TimeRange{*start, std::nullopt};
    }
    auto start = parse_hhmm(text.substr(0, sep->offset));
    if (!start)
        return std::nullopt;
    std::string_view rest = trim_white_space(text.substr(sep->offset + sep->length));
    if (rest.empty())
        return TimeRange{*start, std::nullopt};
    auto end = parse_hhmm(rest);
    if (!end)
        return std::nullopt;
    return TimeRange{*start, *end};
}

std::optional<std::string> format_task_time(const Task& task) {
    if (!task.at)
        return std::nullopt;
    std::string start = hhmm_text(*task.at);
    if (!task.every || *task.every == 0)
        return start;
    // A missing end, or one before the start, shows the start on both sides.
    uint32_t end = task.until && *task.until >= *task.at ? *task.until : *task.at;
    return start + "\u2013" + hhmm_text(end);
}

std::optional<std::string> format_duration(std::optional<uint32_t> minutes) {
    if (!minutes || *minutes == 0)
        return std::nullopt;
    uint32_t m = *minutes;
    // Whole hours are taken first, so 120 reads as 2 hours and 90 falls through to 1 hour 30.
    if (m % 60 == 0)
        return fmt::format("每 {} 小时", m / 60);
    if (m < 60)
        return fmt::format("每 {} 分钟", m);
    return fmt::format("每 {} 小时 {} 分", m / 60, m % 60);
}

// Same padded form as the days from day_text, so the two can be compared as text.
std::string local_today() {
    os::LocalTime now = os::local_now();
    return fmt::format("{:04}-{:02}-{:02}", now.year, now.month, now.day);
}

}  // namespace doz::dozada
