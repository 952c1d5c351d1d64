/*
 * Checks the text conversions that end in a terminator and the short local form of a file time.
 * The time test changes the process's time zone and takes it back at the end.
 */
#include "doz/wide.hpp"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace {

TEST(ToWide, EncodesUtf16WithOneTerminator) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    // The explicit lengths keep NULs that a plain literal would lose. The emoji is two UTF-16
    // units, so with its terminator it counts 3.
    const Case cases[] = {
        {"", std::u16string(1, u'\0')},
        {"a", std::u16string(u"a\0", 2)},
        {"\xF0\x9F\x98\x80", std::u16string(u"\xD83D\xDE00\0", 3)},
        {std::string("a\0b", 3), std::u16string(u"a\0b\0", 4)},
        {"文件", std::u16string(u"文件\0", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doz::to_wide(c.in), c.out) << c.in;
}

TEST(OsToWide, PassesNativeBytesThrough) {
    std::filesystem::path p(std::string("/tmp/\xED\xA0\x80-odd\xFF"));
    doz::NativeString w = doz::os_to_wide(p);
    EXPECT_EQ(w, std::string("/tmp/\xED\xA0\x80-odd\xFF") + '\0');
}

TEST(FormatFileTime, LocalMonthDayHourMinute) {
    // UTC+8 without daylight saving, so second 0 reads 08:00; tzset makes the C library take up
    // the new TZ.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    EXPECT_EQ(doz::format_file_time(0), "01-01 08:00");
    EXPECT_EQ(doz::format_file_time(1772845500), "03-07 09:05");  // 2026-03-07 01:05 UTC
    EXPECT_EQ(doz::format_file_time(UINT64_MAX), "");
    EXPECT_EQ(doz::format_file_time(1ULL << 62), "");
    unsetenv("TZ");
    tzset();
}

}  // namespace
