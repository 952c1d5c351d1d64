/*
 * Checks the log file through what ends up on disk. The fixture points LOCALAPPDATA at a temporary
 * folder before each test, and the logger then writes to doz/dozada.log below it. The cases cover
 * the line format, the size at which the file starts over, a path that cannot be written, and a
 * link in the file's place.
 */
#include "log.hpp"

#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "app/trust_status.hpp"
#include "doz/os/files.hpp"
#include "dtest/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

class DozadaLog : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        dir_ = tmp_.path();
        setenv("LOCALAPPDATA", dir_.c_str(), 1);
    }
    void TearDown() override { unsetenv("LOCALAPPDATA"); }
    fs::path log() const { return dir_ / "doz" / "dozada.log"; }
    std::string text() const { return doz::os::read_file(log(), 16u << 20).value_or(""); }
    dtest::TempDir tmp_{"doz-log-test"};
    fs::path dir_;
};

TEST_F(DozadaLog, AppendsTimeStampedLinesToTheDataFolder) {
    dozada::dozada_log("api: listening on 127.0.0.1:9841");
    dozada::dozada_log("");
    // An empty message still gets its stamp and the separating space.
    std::regex line(R"(\d{2}:\d{2}:\d{2}\.\d{3} api: listening on 127\.0\.0\.1:9841\n)"
                    R"(\d{2}:\d{2}:\d{2}\.\d{3} \n)");
    EXPECT_TRUE(std::regex_match(text(), line)) << text();
}

TEST_F(DozadaLog, StartsAfreshOnlyPastTheLimit) {
    struct Case {
        size_t size;
        bool kept;
    };
    // The limit is 256 * 1024 = 262144 bytes: a file of exactly that size is still appended to,
    // and one byte more starts it over.
    for (Case c : {Case{262144, true}, Case{262145, false}}) {
        fs::create_directories(log().parent_path());
        std::string filler(c.size, 'x');
        ASSERT_TRUE(doz::os::append_file(log(), filler));
        dozada::dozada_log("next");
        std::string t = text();
        EXPECT_EQ(t.starts_with("xxx"), c.kept) << c.size;
        EXPECT_TRUE(t.ends_with(" next\n"));
        // The new line is 18 bytes: 12 for the stamp, a space, 4 for "next" and the newline.
        EXPECT_EQ(t.size(), (c.kept ? c.size : 0) + 18) << c.size;
        // append_file adds to what is there, so the next case needs the old file gone.
        fs::remove(log());
    }
}

TEST_F(DozadaLog, UnwritableLogIsIgnored) {
    fs::create_directories(log());  // a folder where the file should be
    dozada::dozada_log("lost");     // must neither throw nor crash
    EXPECT_TRUE(fs::is_directory(log()));
}

TEST_F(DozadaLog, PlantedLinkIsReplacedNotWrittenThroughAndSaidOnce) {
    // A link to a file of the user's own, as another user would have planted it.
    const fs::path victim = dir_ / "notes.txt";
    // 216 KiB is below the size limit, so a restart for size cannot explain the link's
    // replacement.
    const std::string precious(216 * 1024, 'n');
    ASSERT_TRUE(doz::os::append_file(victim, precious));
    fs::create_directories(log().parent_path());
    fs::create_symlink(victim, log());
    // Root can give the link itself, not its target, to another user id; otherwise it stays the
    // test user's own.
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(log().c_str(), 65534, 65534), 0);
    }

    doz::dozada::install_trust_sink();
    dozada::dozada_log("first");
    dozada::dozada_log("second");
    // The sink and the collected statuses outlive the test, so both are cleared for those that
    // follow.
    doz::os::set_trust_sink({});
    (void)doz::dozada::take_trust_statuses();

    EXPECT_EQ(doz::os::read_file(victim, 1 << 20).value_or(""), precious);
    EXPECT_FALSE(fs::is_symlink(log()));
    std::regex lines(R"(\S+ )" + log().string() +
                     R"( is a link; not written through\n\S+ first\n\S+ second\n)");
    EXPECT_TRUE(std::regex_match(text(), lines)) << text();
}

}  // namespace
