#pragma once
// The programs' clocks: wall-clock and monotonic time. Local time follows the system's
// time zone (TZ). Any thread.

#include <cstdint>
#include <optional>

namespace doz::os {

struct LocalTime {
    int year = 1970;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int weekday = 4;  // 0 = Sunday
    int utc_offset_secs = 0;
};

// Local time now, with milliseconds.
LocalTime local_now();

// Local time of a Unix time in seconds; nullopt when the system cannot represent it.
std::optional<LocalTime> local_from_unix(int64_t unix_secs);

// Unix time in seconds of a local date and time (mktime rules), nullopt when invalid.
std::optional<int64_t> unix_from_local(int year, int month, int day, int hour, int minute,
                                       int second);

// System (wall) time as Unix seconds, milliseconds and microseconds (whole, toward zero).
int64_t unix_secs();
int64_t unix_millis();
int64_t unix_micros();

// The same, 0 for a clock set before 1970: for the stamps kept unsigned.
uint64_t unix_secs_or_zero();
uint64_t unix_millis_or_zero();

// The monotonic clock in milliseconds and nanoseconds, for intervals only: the programs' one
// monotonic clock, so that stamps taken in different modules compare.
int64_t monotonic_millis();
int64_t monotonic_nanos();
// Milliseconds from `start_ms` (an earlier monotonic_millis()) to now; 0 for a start ahead.
uint64_t millis_since(int64_t start_ms);

}  // namespace doz::os
