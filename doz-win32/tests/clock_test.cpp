// The programs' clocks: the unsigned wall-clock stamps, and intervals from a start ahead.

#include "doz/os/clock.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Clock, StampsAreUnixTimeAndAStartAheadHasNoInterval) {
    EXPECT_GT(doz::os::unix_secs_or_zero(), 1'600'000'000ULL);
    EXPECT_GT(doz::os::unix_millis_or_zero(), 1'600'000'000'000ULL);
    EXPECT_EQ(doz::os::millis_since(doz::os::monotonic_millis() + 60000), 0u);
}

}  // namespace
