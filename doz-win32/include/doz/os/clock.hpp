#pragma once
// Wall-clock time. Local time follows the system's time zone (TZ).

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

// System (wall) time as Unix milliseconds and microseconds.
int64_t unix_millis();
int64_t unix_micros();

// Monotonic clock in milliseconds, for intervals only.
int64_t monotonic_millis();

}  // namespace doz::os
