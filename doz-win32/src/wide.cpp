#include "doz/wide.hpp"

#include <limits>

#include <fmt/format.h>

#include "doz/os/clock.hpp"
#include "doz/utf8.hpp"

namespace doz {

std::u16string to_wide(std::string_view utf8) {
    std::u16string out = utf8_to_utf16(utf8);
    out.push_back(u'\0');
    return out;
}

NativeString os_to_wide(const std::filesystem::path& path) {
    NativeString out = path.native();
    out.push_back(NativeString::value_type{});
    return out;
}

std::string format_file_time(uint64_t unix_secs) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    constexpr uint64_t kEpochDiff = 11644473600ULL;  // 1601-01-01 to 1970-01-01
    constexpr uint64_t kTicks = 10000000ULL;         // 100 ns units per second
    // The Windows-style conversion saturates at each step; the system then refuses
    // file times beyond the signed 64-bit range.
    uint64_t secs = unix_secs > kMax - kEpochDiff ? kMax : unix_secs + kEpochDiff;
    uint64_t ft = secs > kMax / kTicks ? kMax : secs * kTicks;
    if (ft > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return {};
    int64_t local_secs = static_cast<int64_t>(ft / kTicks) - static_cast<int64_t>(kEpochDiff);
    auto t = os::local_from_unix(local_secs);
    // The system's calendar stops at year 30827.
    if (!t || t->year > 30827)
        return {};
    return fmt::format("{:02}-{:02} {:02}:{:02}", t->month, t->day, t->hour, t->minute);
}

}  // namespace doz
