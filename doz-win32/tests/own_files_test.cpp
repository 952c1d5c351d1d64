// Writes into the data folder never go through what someone planted there: links,
// hard links, FIFOs and files of another user are taken for missing, a linked subfolder
// is never written into, and another user's data folder gets nothing at all.

#include "doz/os/own_files.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "doz/config_store.hpp"
#include "doz/os/data_trust.hpp"
#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"
#include "doz/os/named_mutex.hpp"
#include "dtest/temp_dir.hpp"
#include "dtest/text_file.hpp"
#include "trust_fixture.hpp"

namespace fs = std::filesystem;
using dtest::read_text;
using dtest::write_text;

namespace {

// Used only in branches that run as root, because giving a file away needs that right. It must
// differ from the uid running the tests, or the planted entries would count as the user's own.
constexpr uid_t kStrangerUid = 65534;
using NoticeKind = doz::os::TrustNotice::Kind;

// Gives each test a data folder in data_ and, outside it, a file whose content must survive. Tests
// plant something in the data folder, write through the doz functions, then check the outside file
// and the notices that were raised.
class OwnFilesTest : public TrustFixture {
  protected:
    OwnFilesTest() : TrustFixture("doz-own-files-test") {}
    void SetUp() override {
        TrustFixture::SetUp();
        fs::create_directory(root_ / "run");
        data_ = doz::os::data_dir();
        // What an attacker would aim at: a file and a folder of the user's own.
        fs::create_directory(root_ / "photos");
        write_text(victim(), kPrecious);
    }
    fs::path victim() const { return root_ / "photos" / "holiday.jpg"; }
    // A link as another user would plant it, where the test may give it away.
    static void plant_link(const fs::path& target, const fs::path& at) {
        // lchown changes the owner of the link itself; chown would follow it and give away the
        // target. Without root the link stays the runner's own, and the tests expect it to be
        // refused all the same.
        fs::create_symlink(target, at);
        if (::geteuid() == 0) {
            ASSERT_EQ(::lchown(at.c_str(), kStrangerUid, kStrangerUid), 0);
        }
    }
    // lstat does not follow links, so a link at p fails the regular-file test even when its target
    // is a regular file. A link count of 1 rules out a name that still shares its data with
    // another, as a hard link does.
    static bool regular_of_mine(const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
               st.st_nlink == 1;
    }

    // Being long and uniform, it shows truncation, an overwrite of the first bytes and an appended
    // line alike when compared as a whole.
    const std::string kPrecious = std::string(4096, 'p');
};

TEST_F(OwnFilesTest, PlantedEntriesAreTakenForMissingAndNeverWrittenThrough) {
    struct Plant {
        const char* what;
        NoticeKind kind;
        std::function<void(const fs::path&)> make;
    };
    const fs::path target = victim();
    // Each kind needs its own detection. Writing through the dangling link would create new.jpg,
    // the hard link looks like a regular file except for its link count, and opening a FIFO
    // without a reader could block the writer for good.
    const Plant plants[] = {
        {"a link to the user's file", NoticeKind::link_refused,
         [&](const fs::path& at) { plant_link(target, at); }},
        {"a link to a missing file", NoticeKind::link_refused,
         [&](const fs::path& at) { plant_link(root_ / "photos" / "new.jpg", at); }},
        {"a hard link to the user's file", NoticeKind::kind_refused,
         [&](const fs::path& at) { fs::create_hard_link(target, at); }},
        {"a FIFO nobody reads", NoticeKind::kind_refused,
         [&](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
    };
    struct Writer {
        const char* what;
        std::function<bool(const fs::path&)> write;
        std::string wrote;
    };
    // write_durable gets the same path twice, so the planted entry sits at the very name being
    // written, not at a separate final name.
    const Writer writers[] = {
        {"a log line", [](const fs::path& p) { return bool(doz::os::append_file(p, "line\n")); },
         "line\n"},
        {"a whole file",
         [](const fs::path& p) { return bool(doz::os::write_durable(p, "state", p)); }, "state"},
    };
    int n = 0;
    for (const Plant& plant : plants) {
        for (const Writer& w : writers) {
            SCOPED_TRACE(std::string(plant.what) + ", " + w.what);
            // A fresh name for each pair of plant and writer, so no pair profits from a file that
            // an earlier one has already replaced.
            const fs::path at = data_ / ("file" + std::to_string(n++));
            plant.make(at);
            EXPECT_TRUE(w.write(at));
            EXPECT_EQ(read_text(target), kPrecious);
            EXPECT_FALSE(fs::exists(root_ / "photos" / "new.jpg"));
            EXPECT_TRUE(regular_of_mine(at)) << "the name holds a file of the user's own now";
            EXPECT_EQ(read_text(at), w.wrote);
            // A later write is an ordinary one.
            EXPECT_TRUE(w.write(at));
        }
    }
    // One line per planted name, saying what it was.
    auto got = notices();
    // Each name is written twice but counted once: the second write finds a regular file and
    // raises no notice. Four plants and two writers make eight.
    ASSERT_EQ(got.size(), size_t(n));
    for (int i = 0; i < n; ++i) {
        // Two writers follow each other for each plant, so i / 2 is the plant's index: file5 was
        // made by plants[2], the hard link.
        EXPECT_EQ(got[i].kind, plants[i / 2].kind) << got[i].text();
        EXPECT_EQ(got[i].path, data_ / ("file" + std::to_string(i)));
    }
    EXPECT_EQ(got[0].text(), (data_ / "file0").string() + " is a link; not written through");

    // A folder at the name is neither written through nor removed.
    fs::create_directory(data_ / "folder.log");
    write_text(data_ / "folder.log" / "inside", "kept");
    // Links and special files are replaced, but a folder may hold data, so here the write has to
    // fail and leave the content alone.
    EXPECT_FALSE(doz::os::append_file(data_ / "folder.log", "line\n"));
    EXPECT_EQ(read_text(data_ / "folder.log" / "inside"), "kept");
}

TEST_F(OwnFilesTest, FileOfAnotherUserIsReplacedNotWritten) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const fs::path log = data_ / "dozada.log";
    write_text(log, "theirs\n");
    ASSERT_EQ(::chown(log.c_str(), kStrangerUid, kStrangerUid), 0);
    // The result must be "mine\n" alone. Had the line been appended to the existing file, the
    // stranger's text would still stand before it.
    ASSERT_TRUE(doz::os::append_file(log, "mine\n"));
    EXPECT_EQ(read_text(log), "mine\n");
    EXPECT_TRUE(regular_of_mine(log));
    auto got = notices();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, NoticeKind::file_foreign);
}

TEST_F(OwnFilesTest, LinkedSubfolderIsNeverWrittenInto) {
    const fs::path images = data_ / "dozada_clipboard";
    const fs::path photos = root_ / "photos";
    plant_link(photos, images);
    write_text(photos / "8.png", "the user's own 8.png");

    // Writers that do not make folders fail, as for a missing folder.
    EXPECT_FALSE(doz::os::write_durable(images / ".incoming-1.png", "png", images / "8.png"));
    EXPECT_FALSE(doz::os::append_file(images / "log", "x"));
    EXPECT_FALSE(doz::os::replace_file(images / "8.png", images / "9.png"));
    // This call reports nothing, so the check of photos/8.png below is what shows that it did not
    // delete through the link.
    doz::os::remove_file_quiet(images / "8.png");
    EXPECT_EQ(read_text(photos / "8.png"), "the user's own 8.png");

    // Making the folder replaces the link with a folder of the user's own.
    ASSERT_TRUE(doz::os::create_dirs(images / "sub"));
    EXPECT_FALSE(fs::is_symlink(images));
    EXPECT_TRUE(fs::is_directory(images / "sub"));
    ASSERT_TRUE(doz::os::write_durable(images / ".incoming-1.png", "png", images / "8.png"));
    // write_durable leaves the bytes under its first path; this step moves them to the final name.
    ASSERT_TRUE(doz::os::replace_file(images / ".incoming-1.png", images / "8.png"));
    EXPECT_EQ(read_text(images / "8.png"), "png");

    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(photos))
        left.push_back(e.path().filename().string());
    // directory_iterator gives entries in no fixed order, so the names are sorted before they are
    // compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"8.png", "holiday.jpg"}));
    EXPECT_EQ(read_text(photos / "8.png"), "the user's own 8.png");
    auto got = notices();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].kind, NoticeKind::link_refused);
    EXPECT_EQ(got[0].path, images);
}

TEST_F(OwnFilesTest, FolderOfAnotherUserGetsNothingWritten) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    // data_dir() has to resolve to the stranger's folder, which is asserted below before any write
    // is tried; otherwise the refusals would say nothing about the data folder.
    setenv("LOCALAPPDATA", (root_ / "other").c_str(), 1);
    const fs::path theirs = root_ / "other" / "doz";
    fs::create_directories(theirs);
    write_text(theirs / "dozada.log", "theirs\n");
    ASSERT_EQ(::chown((theirs / "dozada.log").c_str(), kStrangerUid, kStrangerUid), 0);
    ASSERT_EQ(::chown(theirs.c_str(), kStrangerUid, kStrangerUid), 0);
    // With permission for everyone, the mode bits cannot be what stops the writes, which leaves
    // the owner as the reason for refusal.
    ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
    ASSERT_EQ(doz::os::data_dir(), theirs);

    // Covers an existing file, new files, the config writer and a new subfolder, since each goes
    // through a different call or state. The listing afterwards also catches temporary files left
    // behind.
    EXPECT_FALSE(doz::os::append_file(theirs / "dozada.log", "mine\n"));
    EXPECT_FALSE(doz::os::append_file(theirs / "box_trace.log", "mine\n"));
    EXPECT_FALSE(doz::os::write_durable(theirs / "box_host_alive", "1", theirs / "box_host_alive"));
    EXPECT_FALSE(doz::atomic_write(theirs / "dozada.toml", "enabled = true\n"));
    EXPECT_FALSE(doz::os::create_dirs(theirs / "dozada_clipboard"));
    EXPECT_EQ(read_text(theirs / "dozada.log"), "theirs\n");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(theirs))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"dozada.log"}));
    auto got = notices();
    // Five refused writes still give a single notice, about the folder and not about the files.
    ASSERT_EQ(got.size(), 1u) << "said once, by the start check";
    EXPECT_EQ(got[0].kind, NoticeKind::folder_foreign);
}

TEST_F(OwnFilesTest, InstanceLockHoldsAcrossRuntimeFolders) {
    auto first = doz::os::InstanceLock::try_acquire("DOZ_TEST_SINGLETON");
    ASSERT_TRUE(first) << first.error().message();
    // Another start with a runtime folder of its own, on the same data folder.
    fs::create_directory(root_ / "run2");
    // If the lock lived in the runtime folder, this change would let the second attempt succeed.
    setenv("XDG_RUNTIME_DIR", (root_ / "run2").c_str(), 1);
    // The thread is joined while `first` is still in scope, so the lock is held during the whole
    // attempt. A failed ASSERT inside the lambda ends only the lambda.
    std::thread([] {
        auto second = doz::os::InstanceLock::try_acquire("DOZ_TEST_SINGLETON");
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind(), doz::ErrorKind::would_block);
    }).join();
    // Its lock file is an ordinary one, even where a link was planted first.
    EXPECT_TRUE(regular_of_mine(data_ / "locks" / "DOZ_TEST_SINGLETON.lock"));
    plant_link(victim(), data_ / "locks" / "DOZ_OTHER.lock");
    // The returned lock is a temporary, released at the end of this statement; the lock file stays
    // and is checked below.
    EXPECT_TRUE(doz::os::InstanceLock::try_acquire("DOZ_OTHER"));
    EXPECT_EQ(read_text(victim()), kPrecious);
    EXPECT_TRUE(regular_of_mine(data_ / "locks" / "DOZ_OTHER.lock"));
}

}  // namespace
