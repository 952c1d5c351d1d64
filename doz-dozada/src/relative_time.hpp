#pragma once
// Relative-time texts of the panel's lists ("3 分钟前"). Stateless; any thread.

#include <chrono>
#include <cstdint>
#include <string>

namespace doz::dozada {

// "刚刚", "{} 分钟前", "{} 小时前" or "{} 天前" for `secs` elapsed seconds.
std::string format_relative_time(uint64_t secs);
// The age of `unix_secs` at `now` (the system clock when omitted); a moment in the future,
// or a clock before 1970, counts as no time at all.
std::string relative_time(uint64_t unix_secs);
std::string relative_time(uint64_t unix_secs, std::chrono::system_clock::time_point now);

}  // namespace doz::dozada
