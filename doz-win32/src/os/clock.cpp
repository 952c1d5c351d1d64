/*
 * Reads the wall clock and the monotonic clock, and converts between Unix seconds and local
 * calendar time. Unix seconds and milliseconds are divided down from a microsecond reading, while
 * elapsed times use the monotonic clock, which setting the system time does not move. The two have
 * different origins, so their values must not be mixed.
 */
#include "doz/os/clock.hpp"

#include <cerrno>
#include <ctime>

namespace doz::os {
namespace {

LocalTime from_tm(const std::tm& tm, int millis) {
    LocalTime t;
    // A tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1. The weekday
    // keeps its base, with 0 for Sunday.
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = millis;
    t.weekday = tm.tm_wday;
    t.utc_offset_secs = static_cast<int>(tm.tm_gmtoff);
    return t;
}

}  // namespace

LocalTime local_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &tm);
    return from_tm(tm, static_cast<int>(ts.tv_nsec / 1000000));
}

std::optional<LocalTime> local_from_unix(int64_t unix_secs) {
    time_t secs = static_cast<time_t>(unix_secs);
    std::tm tm{};
    if (localtime_r(&secs, &tm) == nullptr)
        return std::nullopt;
    return from_tm(tm, 0);
}

std::optional<int64_t> unix_from_local(int year, int month, int day, int hour, int minute,
                                       int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies.
    tm.tm_isdst = -1;
    errno = 0;
    time_t t = mktime(&tm);
    // -1 is also a valid result, one second before 1970, so errno, cleared beforehand, decides
    // whether it is an error.
    if (t == static_cast<time_t>(-1) && errno != 0)
        return std::nullopt;
    return static_cast<int64_t>(t);
}

int64_t unix_secs() {
    return unix_micros() / 1000000;
}

int64_t unix_millis() {
    return unix_micros() / 1000;
}

uint64_t unix_secs_or_zero() {
    const int64_t s = unix_secs();
    return s < 0 ? 0 : static_cast<uint64_t>(s);
}

uint64_t unix_millis_or_zero() {
    const int64_t ms = unix_millis();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

int64_t unix_micros() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t monotonic_nanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t monotonic_millis() {
    return monotonic_nanos() / 1'000'000;
}

// The start must come from monotonic_millis(). One that lies ahead gives 0 instead of wrapping to
// a huge unsigned number.
uint64_t millis_since(int64_t start_ms) {
    const int64_t ms = monotonic_millis() - start_ms;
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace doz::os
