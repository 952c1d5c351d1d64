// The data folder is not trusted blindly: a loose folder is tightened, files and folders
// of another user are not used, and a file that cannot be loaded says why.

#include "doz/os/data_trust.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doz/config_store.hpp"
#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"
#include "dtest/temp_dir.hpp"
#include "trust_fixture.hpp"

namespace fs = std::filesystem;

namespace {

// The expected messages below spell this number out, so the two must change together.
constexpr uid_t kOtherUid = 65534;

// A fresh LOCALAPPDATA per test, whose data folder is not made yet.
class DataTrustTest : public TrustFixture {
  protected:
    DataTrustTest() : TrustFixture("doz-trust-test") {}
    void SetUp() override {
        TrustFixture::SetUp();
        // Only the path is set. Each test decides whether the folder exists beforehand, and with
        // which owner and mode, or leaves it to data_dir() to make.
        data_ = root_ / "doz";
    }
    static void write(const fs::path& p, std::string_view text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    // The mask keeps the setuid, setgid and sticky bits too, so a match with 0700 also shows that
    // those are clear. If stat fails, the failure is recorded and 0 is returned.
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
};

TEST_F(DataTrustTest, FolderOpenToOthersIsSetBackTo0700WithOneLogLine) {
    ASSERT_TRUE(fs::create_directory(data_));
    // Set explicitly because the umask would take bits away from the mode of a newly created
    // folder.
    ASSERT_EQ(::chmod(data_.c_str(), 0777), 0);

    EXPECT_EQ(doz::os::data_dir(), data_);
    EXPECT_EQ(mode_of(data_), 0700u);
    auto got = notices();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, doz::os::TrustNotice::Kind::folder_tightened);
    EXPECT_EQ(got[0].text(), "data folder " + data_.string() +
                                 " was writable by other users (mode 0777); set back to 0700");

    // Later calls neither repeat the line nor touch a folder that is private already.
    (void)doz::os::data_dir();
    // The count includes the notice from the first call, so 1 means that the second call added
    // none.
    EXPECT_EQ(notices().size(), 1u);
}

TEST_F(DataTrustTest, PrivateFolderGivesNoNotice) {
    (void)doz::os::data_dir();
    EXPECT_EQ(mode_of(data_), 0700u);
    EXPECT_TRUE(notices().empty());
}

TEST_F(DataTrustTest, FilesOfAnotherUserReadAsMissingAndAreReported) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const fs::path dir = doz::os::data_dir();
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"organizer.toml", "library_root = \"/home/other/drop\"\n"},
        {"dozada_tasks.json", "{\"next_id\": 1, \"tasks\": []}"},
        {"dozada_api_token.txt", "attacker-token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        write(file, c.text);
        // The owner changes after the writing, so that the file has its content and differs from a
        // usable one only in whom it belongs to.
        ASSERT_EQ(::chown(file.c_str(), kOtherUid, kOtherUid), 0);

        auto loaded = doz::read_config_text(file);
        EXPECT_EQ(loaded.state, doz::ReadState::missing);
        EXPECT_EQ(loaded.reason, file.string() + " belongs to another user (uid 65534); not used");
        // Missing, not protected: the program's own save replaces the foreign file.
        EXPECT_FALSE(doz::is_read_only(file));
        auto token = doz::os::read_data_file(file, 4096);
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().kind(), doz::ErrorKind::not_found);

        // The write replaces the file instead of filling the old one, so the result belongs to the
        // current user and the next read accepts it.
        EXPECT_TRUE(doz::atomic_write(file, "mine"));
        EXPECT_EQ(doz::read_config_text(file).text, "mine");
    }
    auto got = notices();
    // Each file was refused twice, by read_config_text and by read_data_file, yet gives one
    // notice: three files, three notices.
    ASSERT_EQ(got.size(), std::size(cases));
    for (const auto& n : got) {
        EXPECT_EQ(n.kind, doz::os::TrustNotice::Kind::file_foreign);
        EXPECT_EQ(n.owner, kOtherUid);
    }
}

TEST_F(DataTrustTest, FolderOfAnotherUserIsNotUsed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    ASSERT_TRUE(fs::create_directory(data_));
    write(data_ / "search.toml", "x = 1\n");
    // Only the folder changes hands. The file inside still belongs to the current user, so its
    // reading as missing below can come only from the folder's owner.
    ASSERT_EQ(::chown(data_.c_str(), kOtherUid, kOtherUid), 0);
    ASSERT_EQ(::chmod(data_.c_str(), 0777), 0);

    (void)doz::os::data_dir();
    // Not ours to change.
    EXPECT_EQ(mode_of(data_), 0777u);
    EXPECT_EQ(doz::read_config_text(data_ / "search.toml").state, doz::ReadState::missing);
    auto got = notices();
    ASSERT_EQ(got.size(), 1u) << "the folder is reported once, by the start check";
    EXPECT_EQ(got[0].kind, doz::os::TrustNotice::Kind::folder_foreign);
    EXPECT_EQ(got[0].text(), "data folder " + data_.string() +
                                 " belongs to another user (uid 65534); its files are not used");
}

TEST_F(DataTrustTest, UnloadableFilesSayWhatTheyAre) {
    const fs::path dir = doz::os::data_dir();
    // Nobody writes to this FIFO, so a plain blocking open would hang here instead of reporting
    // what it is.
    ASSERT_EQ(::mkfifo((dir / "fifo.toml").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.toml");
    // One byte over the limit, the smallest size that has to be refused.
    write(dir / "big.toml", std::string(doz::kMaxConfigBytes + 1, '#'));
    // In UTF-8 the byte E9 starts a three-byte sequence, but a quote follows it, so the text is
    // invalid.
    write(dir / "latin1.toml", "name = \"caf\xE9\"\n");

    struct Case {
        const char* name;
        fs::path path;
        std::string reason;
    };
    const Case cases[] = {
        {"a FIFO", dir / "fifo.toml", " is not a regular file"},
        {"a folder", dir / "folder.toml", " is not a regular file"},
        {"a device", "/dev/null", " is not a regular file"},
        {"too large", dir / "big.toml", " is larger than 4 MB"},
        {"not UTF-8", dir / "latin1.toml", " is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = doz::read_config_text(c.path);
        EXPECT_EQ(loaded.state, doz::ReadState::unreadable);
        EXPECT_EQ(loaded.reason, c.path.string() + c.reason);
        // These files exist and may hold something worth keeping, so saves over them are refused.
        // A missing file, by contrast, gives an empty reason, as its absence is no fault to
        // report.
        EXPECT_TRUE(doz::is_read_only(c.path));
    }
    EXPECT_EQ(doz::read_config_text(dir / "missing.toml").reason, "");
    // A whole number of megabytes is shown as such: 32 << 20 is 33554432 bytes. The 1000 is not
    // one, so it stays in bytes.
    EXPECT_EQ(doz::os::size_cap_text(32ull << 20), "32 MB");
    EXPECT_EQ(doz::os::size_cap_text(1000), "1000 bytes");
}

}  // namespace
