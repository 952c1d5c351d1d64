// The programs' shared log file: the one-shot and the kept-open appends empty the file only
// once it is larger than the limit, and the kept-open log names its file at the first line.

#include "doz/log_file.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "dtest/temp_dir.hpp"
#include "dtest/text_file.hpp"

namespace fs = std::filesystem;
using dtest::read_text;
using dtest::write_text;

namespace {

TEST(LogFile, BothAppendsEmptyTheFileOnlyAboveTheLimit) {
    dtest::TempDir tmp("doz-log-file");
    ASSERT_FALSE(tmp.path().empty());
    const fs::path log = tmp / "a.log";
    struct Case {
        size_t size;
        std::string after;
    };
    const Case cases[] = {{10, std::string(10, 'a') + "x\n"}, {11, "x\n"}, {0, "x\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        write_text(log, std::string(c.size, 'a'));
        doz::append_log_line(log, 10, "x\n");
        EXPECT_EQ(read_text(log), c.after);

        write_text(log, std::string(c.size, 'a'));
        doz::OpenLog open([&] { return log; }, 10);
        open.append("x\n");
        EXPECT_EQ(read_text(log), c.after);
    }
}

TEST(LogFile, TheKeptOpenLogCountsItsLinesFromTheFirst) {
    dtest::TempDir tmp("doz-log-file");
    ASSERT_FALSE(tmp.path().empty());
    const fs::path log = tmp / "b.log";
    int named = 0;
    doz::OpenLog open(
        [&] {
            ++named;
            return log;
        },
        10);
    EXPECT_EQ(named, 0);
    EXPECT_FALSE(fs::exists(log));
    write_text(log, "aaaa");
    open.append("12345\n");  // 4 bytes: kept
    open.append("6\n");      // 10 bytes: kept
    EXPECT_EQ(read_text(log), "aaaa12345\n6\n");
    open.append("7\n");  // 12 bytes: emptied first
    EXPECT_EQ(read_text(log), "7\n");
    EXPECT_EQ(named, 1);
}

}  // namespace
