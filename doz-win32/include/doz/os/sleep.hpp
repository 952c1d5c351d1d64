#pragma once
// Sleeping to a point of the monotonic clock (monotonic_nanos, doz/os/clock.hpp), so that
// periodic loops keep their period whatever the work in between costs and however often a
// signal interrupts the sleep.
//
// Threads: any thread.

#include <cstdint>

#include "doz/os/clock.hpp"

namespace doz::os {

// Sleeps until the monotonic clock reaches `deadline_ns`; returns at once when it has.
void sleep_until_monotonic(int64_t deadline_ns);

// Sleeps `ms` milliseconds measured from the call, to an absolute deadline.
void sleep_ms_precise(int64_t ms);

}  // namespace doz::os
