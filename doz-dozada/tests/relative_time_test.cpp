/*
 * Checks the wording of elapsed times, first from a number of seconds and then from a moment
 * compared with a clock.
 */
#include "relative_time.hpp"

#include <gtest/gtest.h>

namespace doz::dozada {
namespace {

TEST(RelativeTime, Ranges) {
    struct Case {
        uint64_t s;
        const char* want;
    };
    // Each pair straddles a limit, and the count is rounded down: 172799 seconds is one short of
    // two days and still reads as 1 day.
    const Case cases[] = {
        {0, "刚刚"},         {59, "刚刚"},       {60, "1 分钟前"},
        {3599, "59 分钟前"}, {3600, "1 小时前"}, {86399, "23 小时前"},
        {86400, "1 天前"},   {172799, "1 天前"}, {172800, "2 天前"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_relative_time(c.s), c.want) << c.s;
}

TEST(RelativeTime, FromMoments) {
    auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    EXPECT_EQ(relative_time(1'700'000'000 + 10, now), "刚刚");  // in the future
    EXPECT_EQ(relative_time(1'700'000'000 - 7200, now), "2 小时前");
    auto before_1970 = std::chrono::system_clock::time_point(-std::chrono::seconds(5));
    EXPECT_EQ(relative_time(0, before_1970), "刚刚");
    // Without a second argument the current time is used; the largest value must count as future
    // and not wrap round.
    EXPECT_EQ(relative_time(UINT64_MAX), "刚刚");
}

}  // namespace
}  // namespace doz::dozada
