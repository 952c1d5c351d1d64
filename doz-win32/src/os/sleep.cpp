#include "doz/os/sleep.hpp"

#include <cerrno>
#include <ctime>

namespace doz::os {

void sleep_until_monotonic(int64_t deadline_ns) {
    if (deadline_ns <= 0)
        return;
    timespec ts{};
    ts.tv_sec = deadline_ns / 1'000'000'000;
    ts.tv_nsec = deadline_ns % 1'000'000'000;
    // An absolute deadline survives interruptions: retrying sleeps only the rest.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void sleep_ms_precise(int64_t ms) {
    sleep_until_monotonic(monotonic_nanos() + ms * 1'000'000);
}

}  // namespace doz::os
