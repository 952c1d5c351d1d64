/*
 * Turns an age in seconds into a short Chinese text, in the largest unit that fits.
 */
#include "relative_time.hpp"

#include <fmt/format.h>

namespace doz::dozada {

// Division drops the remainder: 3599 gives 59 分钟前, 3600 gives 1 小时前.
std::string format_relative_time(uint64_t s) {
    if (s < 60)
        return "刚刚";
    if (s < 3600)
        return fmt::format("{} 分钟前", s / 60);
    if (s < 86400)
        return fmt::format("{} 小时前", s / 3600);
    return fmt::format("{} 天前", s / 86400);
}

std::string relative_time(uint64_t unix_secs, std::chrono::system_clock::time_point now) {
    auto n = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    uint64_t elapsed = 0;
    // Compared before subtracting, since the unsigned difference would wrap for a future moment.
    if (n > 0 && uint64_t(n) > unix_secs)
        elapsed = uint64_t(n) - unix_secs;
    return format_relative_time(elapsed);
}

std::string relative_time(uint64_t unix_secs) {
    return relative_time(unix_secs, std::chrono::system_clock::now());
}

}  // namespace doz::dozada
