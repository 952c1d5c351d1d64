#pragma once
// Whole seconds of the island's time points, never below 0.

#include <chrono>
#include <cstdint>

namespace doz::dozada {

// Seconds since the epoch at `t`.
inline uint64_t unix_secs(std::chrono::system_clock::time_point t) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return s < 0 ? 0 : uint64_t(s);
}

// Seconds from `since` to `now`; a clock that went back counts as none.
inline uint64_t whole_secs(std::chrono::steady_clock::time_point now,
                           std::chrono::steady_clock::time_point since) {
    if (now < since)
        return 0;
    return uint64_t(std::chrono::duration_cast<std::chrono::seconds>(now - since).count());
}

}  // namespace doz::dozada
