// Path functions, refusals, collision-free names and moves on real file systems.
#include "dad/move.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "dad/collect.hpp"
#include "dad/organizer.hpp"
#include "dad/paths.hpp"
#include "doz/os/fs_ops.hpp"
#include "doz/os/process.hpp"
#include "dtest/temp_dir.hpp"
#include "fixture.hpp"

namespace {
namespace fs = std::filesystem;
using dad_test::OrganizerTest;
using dad_test::read_file;
using dad_test::write_file;

TEST(Paths, NormalizeTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {".", ""},
        {"./.", ""},
        {"/", "/"},
        {"//", "/"},
        {"/a//b/./c/", "/a/b/c"},
        {"/a/../..", "/"},
        {"/../a", "/a"},
        {"a/../..", ".."},
        {"../../a", "../../a"},
        {"a/b/../c", "a/c"},
        {"a\\b", "a\\b"},
        {"/Home/U/Desktop", "/Home/U/Desktop"},
        {"a/.", "a"},
        {"a/", "a"},
        {"..", ".."},
        {"../..", "../.."},
        {"a/..", ""},
        {"/a/..", "/"},
        {"/a/.b/c..", "/a/.b/c.."},
    };
    for (auto [in, out] : cases) {
        EXPECT_EQ(dad::normalize_path(in).native(), out) << in;
        EXPECT_EQ(dad::is_normalized(in), std::string_view(in) == out) << in;
    }
    EXPECT_EQ(dad::path_key("/x/./\xFF.txt"), "/x/\xEF\xBF\xBD.txt");
    EXPECT_TRUE(dad::paths_equal("/a/b/", "/a//c/../b"));
    // Two texts whose invalid bytes differ share one key.
    EXPECT_TRUE(dad::paths_equal("/x/\xFF", "/x/./\xFE"));
    EXPECT_FALSE(dad::paths_equal("/x/\xFF", "/x/a"));
    // Identity follows the file system: letter case matters.
    EXPECT_FALSE(dad::paths_equal("/a/B", "/a/b"));
}

TEST(Paths, StartsWithComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* base;
        bool expected;
    };
    const Case cases[] = {
        {"/u/Desktop", "/u/Desktop", true},
        {"/u/Desktop/x", "/u//Desktop/", true},
        {"/u/Desktop2", "/u/Desktop", false},
        {"/u/desktop/x", "/u/Desktop", false},
        {"/u/a/../Desktop/x", "/u/Desktop", true},
        {"anything", ".", true},
        {"/abs", "", true},
        {"", "/a", false},
        {"/u", "/u/Desktop", false},
        {"u/Desktop", "/u", false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(dad::path_starts_with(k.path, k.base), k.expected) << k.path << " vs " << k.base;
}

TEST_F(OrganizerTest, RefusalsComeInTheirOrder) {
    const fs::path library = documents_ / "doz收纳";
    fs::create_directories(library);
    fs::create_directories(root_ / "sys" / "win");
    fs::create_directories(root_ / "winx");
    setenv("SystemRoot", (root_ / "sys" / "win").c_str(), 1);
    fs::create_symlink(documents_, desktop_ / "link");
    fs::create_directories(desktop_ / "with-link");
    fs::create_symlink(documents_, desktop_ / "with-link" / "inner");

    struct Case {
        fs::path item;
        const char* reason;  // nullptr: movable
    };
    const Case cases[] = {
        {"", "路径为空"},
        {"./.", "路径为空"},
        {"//server/share/x", "不支持从网络位置移动文件"},
        {"\\\\server\\share", "不支持从网络位置移动文件"},
        {library, "不能把收纳库本身移入收纳库"},
        {library / "..", "不能把收纳库本身移入收纳库"},
        // The library test comes first: the home folder holds both.
        {home_, "不能把收纳库本身移入收纳库"},
        {desktop_, "不能移动桌面目录本身"},
        // The root holds the library, and that test comes first.
        {"/", "不能把收纳库本身移入收纳库"},
        {root_ / "sys" / "win" / "System32", "不能移动系统目录"},
        {"/usr/share", "不能移动系统目录"},
        {desktop_ / "link", "不支持移动链接或重解析点"},
        {desktop_ / "with-link", nullptr},
        {root_ / "winx", nullptr},
        {library / "inside.txt", nullptr},
        {desktop_ / "does-not-exist", nullptr},
    };
    // Within a batch the folders are read once for all the items: the same answers.
    dad::MoveBatch batch;
    for (const Case& k : cases) {
        auto reason = dad::check_movable(k.item, library, desktop_);
        if (k.reason)
            EXPECT_EQ(reason.value_or("<movable>"), k.reason) << k.item;
        else
            EXPECT_FALSE(reason) << k.item << ": " << *reason;
        EXPECT_EQ(dad::check_movable(k.item, library, desktop_, batch), reason)
            << "in a batch: " << k.item;
    }
}

// A batch reads an item's folder once, but a path that leads elsewhere since is read
// again: a folder swapped for a link to a system folder refuses what lies there.
// A batch finds the items of a folder through the folder it opened at the first of them:
// a link put in its place meanwhile leads neither the check nor the move elsewhere, and
// the next batch opens the path again.
TEST_F(OrganizerTest, BatchedChecksKeepTheFolderFirstOpened) {
    const fs::path library = documents_ / "doz收纳";
    fs::create_directories(library);
    const fs::path spot = root_ / "spot";
    fs::create_directories(spot / "Desktop");
    write_file(spot / "first.txt", "1");
    write_file(desktop_ / "keep.txt", "k");
    dad::MoveBatch batch;
    EXPECT_FALSE(dad::check_movable(spot / "first.txt", library, desktop_, batch));
    fs::rename(spot, root_ / "spot-old");
    fs::create_symlink(home_, spot);
    EXPECT_FALSE(dad::check_movable(spot / "Desktop", library, desktop_, batch));
    auto moved = dad::move_item(spot / "Desktop", library, batch);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_TRUE(batch.finish().empty());
    EXPECT_FALSE(fs::exists(root_ / "spot-old" / "Desktop"));
    EXPECT_EQ(read_file(desktop_ / "keep.txt"), "k");
    dad::MoveBatch next;
    EXPECT_EQ(dad::check_movable(spot / "Desktop", library, desktop_, next).value_or("<movable>"),
              "不能移动桌面目录本身");
}

// A folder the batch moved is opened again for the items that name it: an item that
// went along with it is not found where its path led.
TEST_F(OrganizerTest, BatchOpensAMovedFolderAgain) {
    const fs::path library = documents_ / "doz收纳";
    fs::create_directories(library);
    fs::create_directories(desktop_ / "f");
    write_file(desktop_ / "f" / "x.txt", "x");
    write_file(desktop_ / "f" / "y.txt", "y");
    dad::Organizer org{dad::OrganizerConfig{}, library, desktop_, {}};
    EXPECT_EQ(dad::collect_into_library(
                  org, {desktop_ / "f" / "x.txt", desktop_ / "f", desktop_ / "f" / "y.txt"}),
              2u);
    EXPECT_EQ(read_file(library / "x.txt"), "x");
    EXPECT_EQ(read_file(library / "f" / "y.txt"), "y");
    EXPECT_FALSE(fs::exists(library / "y.txt"));
}

TEST_F(OrganizerTest, UniqueDestinationAroundExistingNames) {
    const fs::path d = root_ / "dest";
    fs::create_directories(d);
    for (const char* n : {"report.docx", "report (1).docx", "archive.tar.gz", ".gitignore",
                          "README", "photos.2024", ".."})
        if (std::string_view(n) != "..")
            write_file(d / n, "x");
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"new.txt", "new.txt"},
        {"report.docx", "report (2).docx"},
        {"archive.tar.gz", "archive.tar (1).gz"},
        {".gitignore", ".gitignore (1)"},
        {"README", "README (1)"},
        {"photos.2024", "photos (1).2024"},
        {"..", ".. (1)"},
    };
    for (const Case& k : cases) {
        auto p = dad::unique_destination(d, k.name);
        ASSERT_TRUE(p) << k.name;
        EXPECT_EQ(*p, d / k.expected) << k.name;
    }
    // A dangling link takes no name: only what can be found counts.
    fs::create_symlink(d / "nowhere", d / "dangling");
    EXPECT_EQ(dad::unique_destination(d, "dangling").value(), d / "dangling");
}

TEST_F(OrganizerTest, UniqueDestinationFallsBackToProcessNamesThenFails) {
    const fs::path d = root_ / "full";
    fs::create_directories(d);
    write_file(d / "a.txt", "");
    for (int n = 1; n <= 9999; ++n)
        write_file(d / ("a (" + std::to_string(n) + ").txt"), "");
    const std::string pid = std::to_string(doz::os::current_pid());
    EXPECT_EQ(dad::unique_destination(d, "a.txt").value(), d / ("a (" + pid + "-0).txt"));
    for (int j = 0; j <= 999; ++j)
        write_file(d / ("a (" + pid + "-" + std::to_string(j) + ").txt"), "");
    auto r = dad::unique_destination(d, "a.txt");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "无法为 a.txt 生成不重复的文件名");
}

TEST_F(OrganizerTest, MoveRenamesWithoutReplacing) {
    const fs::path lib = root_ / "lib";
    write_file(desktop_ / "a.txt", "mine");
    fs::create_directories(lib);
    write_file(lib / "a.txt", "theirs");
    auto moved = dad::move_item(desktop_ / "a.txt", lib);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, lib / "a (1).txt");
    EXPECT_EQ(read_file(lib / "a.txt"), "theirs");
    EXPECT_EQ(read_file(lib / "a (1).txt"), "mine");
    EXPECT_FALSE(fs::exists(desktop_ / "a.txt"));

    // Already in the target folder: returned unchanged, nothing renamed.
    EXPECT_EQ(dad::move_item(lib / "a.txt", lib).value(), lib / "a.txt");
    EXPECT_EQ(read_file(lib / "a.txt"), "theirs");
    EXPECT_FALSE(fs::exists(lib / "a (2).txt"));

    // A missing source fails with the rename and the copy error, and creates nothing.
    const std::string enoent = "No such file or directory (os error 2)";
    auto missing = dad::move_item(desktop_ / "a.txt", root_ / "never");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), enoent + "（重命名错误：" + enoent + "）");
    EXPECT_EQ(missing.error().kind(), doz::ErrorKind::not_found);
    EXPECT_FALSE(fs::exists(root_ / "never"));

    // The final rename itself refuses a name that appeared after it was chosen.
    write_file(desktop_ / "late.txt", "new");
    write_file(lib / "late.txt", "appeared");
    auto late = doz::os::rename_no_replace(desktop_ / "late.txt", lib / "late.txt");
    ASSERT_FALSE(late);
    EXPECT_TRUE(doz::os::error_is(late.error(), doz::os::FsCondition::already_exists));
    EXPECT_EQ(read_file(lib / "late.txt"), "appeared");
    EXPECT_EQ(read_file(desktop_ / "late.txt"), "new");

    // A dangling link holds its name: the move takes the next one and leaves the link.
    fs::create_symlink(root_ / "nowhere", lib / "c.txt");
    write_file(desktop_ / "c.txt", "c");
    EXPECT_EQ(dad::move_item(desktop_ / "c.txt", lib).value(), lib / "c (1).txt");
    EXPECT_TRUE(fs::is_symlink(lib / "c.txt"));

    // The target folder is created.
    write_file(desktop_ / "b", "b");
    EXPECT_EQ(dad::move_item(desktop_ / "b", root_ / "x" / "y").value(), root_ / "x" / "y" / "b");
}

TEST_F(OrganizerTest, BatchedMovesKeepTheirGuaranteesAndFlushEachFolderOnce) {
    const fs::path lib = root_ / "lib";
    fs::create_directories(lib);
    write_file(lib / "a.txt", "theirs");
    for (const char* name : {"a.txt", "b.txt", "c.txt", "late.txt"})
        write_file(desktop_ / name, name);

    doz::os::DirSyncBatch batch;
    EXPECT_EQ(dad::move_item(desktop_ / "a.txt", lib, &batch).value(), lib / "a (1).txt");
    EXPECT_EQ(dad::move_item(desktop_ / "b.txt", lib, &batch).value(), lib / "b.txt");
    EXPECT_EQ(read_file(lib / "a.txt"), "theirs");
    EXPECT_EQ(read_file(lib / "a (1).txt"), "a.txt");
    // Two moves between the same two folders: each folder waits once.
    EXPECT_EQ(batch.pending(), 2u);

    // Refused or failed renames change nothing and add nothing to flush.
    write_file(lib / "late.txt", "appeared");
    auto late = doz::os::rename_no_replace(desktop_ / "late.txt", lib / "late.txt", batch);
    ASSERT_FALSE(late);
    EXPECT_TRUE(doz::os::error_is(late.error(), doz::os::FsCondition::already_exists));
    EXPECT_EQ(read_file(lib / "late.txt"), "appeared");
    EXPECT_EQ(read_file(desktop_ / "late.txt"), "late.txt");
    EXPECT_FALSE(dad::move_item(desktop_ / "gone.txt", root_ / "never", &batch));
    EXPECT_FALSE(fs::exists(root_ / "never"));
    EXPECT_EQ(dad::move_item(lib / "b.txt", lib, &batch).value(), lib / "b.txt");
    EXPECT_EQ(batch.pending(), 2u);

    EXPECT_EQ(dad::move_item(desktop_ / "c.txt", root_ / "other", &batch).value(),
              root_ / "other" / "c.txt");
    EXPECT_EQ(batch.pending(), 3u);
    // A folder inside one that waits is a folder of its own.
    fs::create_directories(desktop_ / "sub");
    write_file(desktop_ / "sub" / "d.txt", "d");
    EXPECT_EQ(dad::move_item(desktop_ / "sub" / "d.txt", lib, &batch).value(), lib / "d.txt");
    EXPECT_EQ(batch.pending(), 4u);
    batch.flush();
    EXPECT_EQ(batch.pending(), 0u);
    // After the flush the same folders wait again.
    write_file(desktop_ / "e.txt", "e");
    EXPECT_EQ(dad::move_item(desktop_ / "e.txt", lib, &batch).value(), lib / "e.txt");
    EXPECT_EQ(batch.pending(), 2u);
    batch.flush();
    EXPECT_EQ(read_file(root_ / "other" / "c.txt"), "c.txt");
    EXPECT_FALSE(fs::exists(desktop_ / "a.txt"));
    EXPECT_FALSE(fs::exists(desktop_ / "b.txt"));
}

// Moves between tmpfs and the disk go through copy and delete.
class CrossVolumeTest : public OrganizerTest {
  protected:
    void SetUp() override {
        OrganizerTest::SetUp();
        if (!fs::is_directory("/dev/shm"))
            GTEST_SKIP() << "no tmpfs at /dev/shm";
        shm_dir_.emplace("dad-move", dtest::TempDir::Options{.base = "/dev/shm"});
        shm_ = shm_dir_->path();
        EXPECT_FALSE(shm_.empty());
        struct stat here {
        }, there{};
        ASSERT_EQ(::stat(root_.c_str(), &here), 0);
        ASSERT_EQ(::stat(shm_.c_str(), &there), 0);
        if (here.st_dev == there.st_dev)
            GTEST_SKIP() << "/dev/shm and " << root_ << " are on one device: no copy to test";
    }
    void TearDown() override {
        if (!shm_.empty()) {
            dad_test::clear_immutable_tree(shm_);
            shm_dir_.reset();
        }
        OrganizerTest::TearDown();
    }
    std::optional<dtest::TempDir> shm_dir_;
    fs::path shm_;
};

void set_mtime(const fs::path& p, time_t secs) {
    struct timeval tv[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::lutimes(p.c_str(), tv), 0);
}

TEST_F(CrossVolumeTest, TreeMovesByCopyKeepingTimesAndModes) {
    const fs::path src = shm_ / "project";
    fs::create_directories(src / "sub" / "deep");
    write_file(src / "a.txt", "alpha");
    write_file(src / "sub" / "deep" / "b.bin", std::string(200000, 'b'));
    ::chmod((src / "a.txt").c_str(), 0640);
    set_mtime(src / "a.txt", 1000000000);
    set_mtime(src / "sub" / "deep" / "b.bin", 1200000000);
    write_file(shm_ / "single.doc", "single");
    set_mtime(shm_ / "single.doc", 1300000000);

    const fs::path lib = root_ / "lib";
    auto moved = dad::move_item(src, lib);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, lib / "project");
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(read_file(lib / "project" / "a.txt"), "alpha");
    EXPECT_EQ(read_file(lib / "project" / "sub" / "deep" / "b.bin"), std::string(200000, 'b'));
    struct stat st {};
    ASSERT_EQ(::stat((lib / "project" / "a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat((lib / "project" / "sub" / "deep" / "b.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1200000000);

    auto single = dad::move_item(shm_ / "single.doc", lib);
    ASSERT_TRUE(single) << single.error().message();
    ASSERT_EQ(::stat(single->c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1300000000);
    EXPECT_FALSE(fs::exists(shm_ / "single.doc"));
}

TEST_F(CrossVolumeTest, LinksAndSpecialFilesStopTheCopyAndLeaveTheSource) {
    const fs::path lib = root_ / "lib";
    fs::create_directories(lib);
    const fs::path with_link = shm_ / "with-link";
    fs::create_directories(with_link);
    write_file(with_link / "keep.txt", "keep");
    fs::create_symlink("/etc", with_link / "inner");
    const fs::path with_fifo = shm_ / "with-fifo";
    fs::create_directories(with_fifo);
    ASSERT_EQ(::mkfifo((with_fifo / "pipe").c_str(), 0600), 0);

    auto r = dad::move_item(with_link, lib);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "拒绝跟随链接或重解析点：" + (with_link / "inner").string() +
                                       "（重命名错误：Invalid cross-device link (os error 18)）");
    EXPECT_EQ(read_file(with_link / "keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(lib / "with-link")) << "the partial copy is removed";

    auto f = dad::move_item(with_fifo, lib);
    ASSERT_FALSE(f);
    EXPECT_TRUE(f.error().message().starts_with("不支持的条目类型（重命名错误："))
        << f.error().message();
    EXPECT_TRUE(fs::is_fifo(with_fifo / "pipe"));
    EXPECT_FALSE(fs::exists(lib / "with-fifo"));

    EXPECT_FALSE(dad::copy_tree(with_fifo / "pipe", lib / "pipe"));
    EXPECT_FALSE(fs::exists(lib / "pipe"));

    // An item that was at the destination before is never removed by the cleanup.
    write_file(lib / "taken", "before");
    EXPECT_FALSE(dad::copy_tree(with_link, lib / "taken"));
    EXPECT_EQ(read_file(lib / "taken"), "before");
}

// A source that cannot be deleted (root ignores permissions; the immutable flag does
// not) on another volume: the rename fails with EXDEV, so the move copies.
TEST_F(CrossVolumeTest, UndeletableSourceFileRollsBack) {
    const fs::path locked_dir = shm_ / "locked";
    fs::create_directories(locked_dir);
    write_file(locked_dir / "a.txt", "data");
    if (!dad_test::set_immutable(locked_dir, true))
        GTEST_SKIP() << "the file system does not support the immutable flag (chattr +i)";
    const fs::path lib = root_ / "lib";
    auto r = dad::move_item(locked_dir / "a.txt", lib);
    dad_test::set_immutable(locked_dir, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "已复制但无法删除源文件（Operation not permitted (os error 1)），操作已回滚"
              "（重命名错误：Invalid cross-device link (os error 18)）");
    EXPECT_EQ(read_file(locked_dir / "a.txt"), "data");
    EXPECT_FALSE(fs::exists(lib / "a.txt"));
}

TEST_F(CrossVolumeTest, PartlyDeletedSourceFolderKeepsItsCopy) {
    // The folder's own entry cannot go (its parent is immutable), but its content can:
    // after the content is gone, only the copy is complete.
    const fs::path parent = shm_ / "parent";
    const fs::path src = parent / "photos";
    fs::create_directories(src / "sub");
    write_file(src / "one.jpg", "1");
    write_file(src / "sub" / "two.jpg", "2");
    if (!dad_test::set_immutable(parent, true))
        GTEST_SKIP() << "the file system does not support the immutable flag (chattr +i)";
    const fs::path lib = root_ / "lib";
    auto r = dad::move_item(src, lib);
    dad_test::set_immutable(parent, false);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(lib.string() + "/photos"), std::string::npos)
        << r.error().message();
    EXPECT_EQ(read_file(lib / "photos" / "one.jpg"), "1");
    EXPECT_EQ(read_file(lib / "photos" / "sub" / "two.jpg"), "2");
}

// A batch copies at once but removes the sources only when it ends: until then each item
// is there twice, never zero times.
TEST_F(CrossVolumeTest, BatchedCopiesKeepTheirSourcesUntilTheBatchEnds) {
    write_file(shm_ / "a.txt", "alpha");
    set_mtime(shm_ / "a.txt", 1000000000);
    fs::create_directories(shm_ / "proj" / "sub");
    write_file(shm_ / "proj" / "inner.txt", "inner");
    write_file(shm_ / "proj" / "sub" / "deep.txt", "deep");
    write_file(desktop_ / "near.txt", "near");
    const fs::path lib = root_ / "lib";

    dad::MoveBatch batch;
    EXPECT_EQ(dad::move_item(shm_ / "a.txt", lib, batch).value(), lib / "a.txt");
    EXPECT_EQ(read_file(shm_ / "a.txt"), "alpha");
    // Until it is on disk the copy has a temporary name only: no part of it under its own.
    EXPECT_FALSE(fs::exists(lib / "a.txt"));
    size_t temporary = 0;
    for (const auto& e : fs::directory_iterator(lib))
        temporary += e.path().filename().string().starts_with(".doz-move-");
    EXPECT_EQ(temporary, 1u);
    EXPECT_EQ(dad::move_item(shm_ / "proj" / "inner.txt", lib, batch).value(), lib / "inner.txt");
    EXPECT_EQ(batch.waiting(), 2u);
    // A rename on one volume is done at once.
    EXPECT_EQ(dad::move_item(desktop_ / "near.txt", lib, batch).value(), lib / "near.txt");
    EXPECT_FALSE(fs::exists(desktop_ / "near.txt"));
    EXPECT_EQ(batch.waiting(), 2u);

    // The folder holds a waiting item: the waiting ones end first, so the folder's copy
    // no longer has it.
    EXPECT_EQ(dad::move_item(shm_ / "proj", lib, batch).value(), lib / "proj");
    EXPECT_EQ(batch.waiting(), 1u);
    EXPECT_FALSE(fs::exists(shm_ / "a.txt"));
    EXPECT_FALSE(fs::exists(shm_ / "proj" / "inner.txt"));
    EXPECT_FALSE(fs::exists(lib / "proj" / "inner.txt"));
    EXPECT_EQ(read_file(shm_ / "proj" / "sub" / "deep.txt"), "deep");

    EXPECT_TRUE(batch.finish().empty());
    EXPECT_EQ(batch.waiting(), 0u);
    EXPECT_FALSE(fs::exists(shm_ / "proj"));
    EXPECT_EQ(read_file(lib / "proj" / "sub" / "deep.txt"), "deep");
    EXPECT_EQ(read_file(lib / "inner.txt"), "inner");
    struct stat st {};
    ASSERT_EQ(::stat((lib / "a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(read_file(lib / "near.txt"), "near");
}

// A taken name in the library is never replaced, whether the rename (of an item the
// batch checked first) or the copy moves the item.
TEST_F(CrossVolumeTest, BatchedMovesNeverReplaceATakenName) {
    const fs::path lib = root_ / "lib";
    fs::create_directories(lib);
    write_file(lib / "same.txt", "kept");
    write_file(lib / "far.txt", "kept far");
    write_file(desktop_ / "same.txt", "near");
    write_file(shm_ / "far.txt", "far");
    dad::MoveBatch batch;
    ASSERT_FALSE(dad::check_movable(desktop_ / "same.txt", lib, desktop_, batch));
    EXPECT_EQ(dad::move_item(desktop_ / "same.txt", lib, batch).value(), lib / "same (1).txt");
    EXPECT_EQ(dad::move_item(shm_ / "far.txt", lib, batch).value(), lib / "far (1).txt");
    EXPECT_TRUE(batch.finish().empty());
    EXPECT_EQ(read_file(lib / "same.txt"), "kept");
    EXPECT_EQ(read_file(lib / "same (1).txt"), "near");
    EXPECT_EQ(read_file(lib / "far.txt"), "kept far");
    EXPECT_EQ(read_file(lib / "far (1).txt"), "far");
    EXPECT_FALSE(fs::exists(desktop_ / "same.txt"));
    EXPECT_FALSE(fs::exists(shm_ / "far.txt"));
}

constexpr const char* kIntoItself = "不能把文件夹移入它自身或它的子文件夹";

// Every path below `root`, relative, so a test can tell that nothing was created.
std::set<std::string> tree_of(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.insert(fs::relative(e.path(), root).string());
    return out;
}

TEST_F(OrganizerTest, RenameRefusedOnOneVolumeTouchesNothing) {
    // Only another volume calls for a copy; here the rename fails for another reason
    // (the immutable folder), so nothing is copied and nothing deleted.
    const fs::path locked_dir = desktop_ / "locked";
    fs::create_directories(locked_dir / "inner");
    write_file(locked_dir / "inner" / "a.txt", "data");
    if (!dad_test::set_immutable(locked_dir, true))
        GTEST_SKIP() << "the file system does not support the immutable flag (chattr +i)";
    const fs::path lib = root_ / "lib";
    auto r = dad::move_item(locked_dir / "inner", lib);
    dad_test::set_immutable(locked_dir, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "移动失败，源未改动（重命名错误：Operation not permitted (os error 1)）");
    EXPECT_EQ(read_file(locked_dir / "inner" / "a.txt"), "data");
    EXPECT_TRUE(fs::is_empty(lib)) << "no copy was made";
}

TEST_F(OrganizerTest, FolderNeverMovesIntoItself) {
    const fs::path proj = desktop_ / "proj";
    fs::create_directories(proj / "sub" / "inner");
    write_file(proj / "sub" / "inner" / "f.txt", "f");
    fs::create_directory_symlink(proj, root_ / "alias");
    const std::set<std::string> before = tree_of(proj);

    const fs::path targets[] = {
        proj,
        proj / "sub",
        proj / "sub" / "new" / "deeper",
        proj / "." / "sub" / ".." / "sub",
        desktop_ / "x" / ".." / "proj" / "sub",
        root_ / "alias" / "sub" / "new",  // the same folder through a link
    };
    for (const fs::path& target : targets) {
        auto r = dad::move_item(proj, target);
        ASSERT_FALSE(r) << target;
        EXPECT_EQ(r.error().message(), kIntoItself) << target;
        EXPECT_EQ(r.error().kind(), doz::ErrorKind::invalid_input) << target;
        EXPECT_EQ(tree_of(proj), before) << "nothing created for " << target;
    }
    EXPECT_FALSE(fs::exists(desktop_ / "x"));

    // A folder whose name merely begins with the item's name is another folder.
    auto beside = dad::move_item(proj, desktop_ / "proj-archive");
    ASSERT_TRUE(beside) << beside.error().message();
    EXPECT_EQ(read_file(desktop_ / "proj-archive" / "proj" / "sub" / "inner" / "f.txt"), "f");

    // The copy on its own stops instead of copying its own output again and again.
    const fs::path moved = desktop_ / "proj-archive" / "proj";
    auto copied = dad::copy_tree(moved, moved / "sub" / "copy");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message(), kIntoItself);
}

TEST_F(OrganizerTest, NameTakenBetweenChoosingAndRenamingIsChosenAgain) {
    // Two movers fill one folder with items of one name: each keeps choosing the same
    // first free name as the other, and the loser of each race must choose again.
    const fs::path lib = root_ / "lib";
    fs::create_directories(lib);
    constexpr int kMoves = 250;
    struct Mover {
        std::vector<std::string> errors;
    };
    Mover movers[2];
    auto run = [&](int who) {
        const fs::path src = root_ / ("src" + std::to_string(who));
        fs::create_directories(src);
        for (int k = 0; k < kMoves; ++k) {
            write_file(src / "f.txt", std::to_string(who) + "-" + std::to_string(k));
            auto r = dad::move_item(src / "f.txt", lib);
            if (!r)
                movers[who].errors.push_back(r.error().message());
        }
    };
    std::thread other(run, 1);
    run(0);
    other.join();
    for (const Mover& m : movers)
        EXPECT_TRUE(m.errors.empty()) << m.errors.size() << " failed, first: " << m.errors[0];

    std::set<std::string> contents;
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(lib)) {
        ++files;
        contents.insert(read_file(e.path()));
    }
    EXPECT_EQ(files, size_t(2 * kMoves));
    EXPECT_EQ(contents.size(), size_t(2 * kMoves)) << "an item replaced another";
}

// Mounted file systems on folders of the test's own tree (CI runs as root).
class MountTest : public OrganizerTest {
  protected:
    void SetUp() override {
        OrganizerTest::SetUp();
        const fs::path probe = root_ / "probe";
        fs::create_directories(probe);
        if (::mount("tmpfs", probe.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << std::strerror(errno)
                         << "); these tests need root";
        mounts_.push_back(probe);
    }
    void TearDown() override {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
        OrganizerTest::TearDown();
    }
    // A fresh tmpfs on the folder `dir` (created when missing): another device.
    void mount_tmpfs(const fs::path& dir) {
        fs::create_directories(dir);
        ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
        mounts_.push_back(dir);
    }
    // The folder `from` mounted again on `dir`: the same device, seen twice.
    void bind(const fs::path& from, const fs::path& dir) {
        fs::create_directories(dir);
        ASSERT_EQ(::mount(from.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0)
            << std::strerror(errno);
        mounts_.push_back(dir);
    }
    std::vector<fs::path> mounts_;
};

TEST_F(MountTest, CollectRefusesMountedFoldersAndLeavesTheirFiles) {
    const fs::path stick = desktop_ / "stick";
    ASSERT_NO_FATAL_FAILURE(mount_tmpfs(stick));
    fs::create_directories(stick / "docs");
    write_file(stick / "photo.jpg", "jpg");
    write_file(stick / "docs" / "a.txt", "a");
    const fs::path data = root_ / "data";
    fs::create_directories(data);
    write_file(data / "keep.txt", "keep");
    const fs::path bound = desktop_ / "bound";
    ASSERT_NO_FATAL_FAILURE(bind(data, bound));

    dad::OrganizerConfig c = dad::OrganizerConfig::defaults();
    c.normalize();
    dad::Organizer o = dad::resolve_library_root(std::move(c));
    testing::internal::CaptureStderr();
    const uint64_t n = dad::collect_into_library(o, {stick, bound});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, 0u);
    for (const fs::path& p : {stick, bound})
        EXPECT_NE(
            err.find("[dad-izadezuze] 拒绝收纳 " + p.string() + ": 不支持移动链接或重解析点\n"),
            std::string::npos)
            << err;
    EXPECT_EQ(read_file(stick / "photo.jpg"), "jpg");
    EXPECT_EQ(read_file(stick / "docs" / "a.txt"), "a");
    EXPECT_EQ(read_file(data / "keep.txt"), "keep");
    EXPECT_TRUE(fs::is_empty(o.library));
    // What lies on the stick is an ordinary item.
    EXPECT_FALSE(dad::check_movable(stick / "photo.jpg", o.library, desktop_));
}

// Enough copies that the batch flushes their volume once instead of each copy.
TEST_F(CrossVolumeTest, ManyBatchedCopiesMoveTogetherWhenTheBatchEnds) {
    const fs::path lib = root_ / "lib";
    std::vector<fs::path> sources;
    for (int i = 0; i < 40; ++i) {
        sources.push_back(shm_ / ("f" + std::to_string(i) + ".txt"));
        write_file(sources.back(), "content " + std::to_string(i));
    }
    dad::MoveBatch batch;
    for (const fs::path& s : sources)
        ASSERT_TRUE(dad::move_item(s, lib, batch));
    EXPECT_EQ(batch.waiting(), sources.size());
    EXPECT_TRUE(fs::exists(sources.front()));
    EXPECT_TRUE(batch.finish().empty());
    for (size_t i = 0; i < sources.size(); ++i) {
        EXPECT_FALSE(fs::exists(sources[i])) << i;
        EXPECT_EQ(read_file(lib / sources[i].filename()), "content " + std::to_string(i)) << i;
    }
}

// A source that cannot be removed when the batch ends: that copy is rolled back, the
// others stay moved, and only the moved items lose their records and count.
TEST_F(MountTest, CollectRollsBackACopyWhoseSourceCannotGoAtTheEnd) {
    const fs::path usb = root_ / "usb";
    ASSERT_NO_FATAL_FAILURE(mount_tmpfs(usb));
    const fs::path locked = usb / "locked";
    fs::create_directories(locked);
    write_file(locked / "kept.txt", "kept");
    write_file(usb / "free.txt", "free");
    if (!dad_test::set_immutable(locked, true))
        GTEST_SKIP() << "the file system does not support the immutable flag (chattr +i)";

    dad::OrganizerConfig c = dad::OrganizerConfig::defaults();
    c.normalize();
    dad::Organizer o = dad::resolve_library_root(std::move(c));
    const std::string free_key = dad::path_key(o.library / "free.txt");
    const std::string kept_key = dad::path_key(o.library / "kept.txt");
    o.config.hidden = {free_key, kept_key};  // records left from earlier items of the names
    testing::internal::CaptureStderr();
    const uint64_t n = dad::collect_into_library(o, {locked / "kept.txt", usb / "free.txt"});
    const std::string err = testing::internal::GetCapturedStderr();
    dad_test::set_immutable(locked, false);

    EXPECT_EQ(n, 1u);
    EXPECT_EQ(err, "[dad-izadezuze] 收纳 " + (locked / "kept.txt").string() +
                       " 失败: 已复制但无法删除源文件（Operation not permitted (os error 1)），"
                       "操作已回滚（重命名错误：Invalid cross-device link (os error 18)）\n");
    EXPECT_EQ(read_file(locked / "kept.txt"), "kept");
    EXPECT_FALSE(fs::exists(o.library / "kept.txt"));
    EXPECT_EQ(read_file(o.library / "free.txt"), "free");
    EXPECT_FALSE(fs::exists(usb / "free.txt"));
    EXPECT_EQ(o.config.hidden, (std::set<std::string>{kept_key}));
}

TEST_F(MountTest, MovingAMountPointTouchesNothing) {
    // Callers that skip the refusals still cannot empty a mounted stick.
    const fs::path stick = desktop_ / "stick";
    ASSERT_NO_FATAL_FAILURE(mount_tmpfs(stick));
    write_file(stick / "photo.jpg", "jpg");
    const fs::path other = root_ / "other";
    ASSERT_NO_FATAL_FAILURE(mount_tmpfs(other));

    struct Case {
        fs::path folder;
        std::string text;
    };
    const Case cases[] = {
        {root_ / "lib", "移动失败，源未改动（重命名错误：Device or resource busy (os error 16)）"},
        {other / "lib", "拒绝跟随链接或重解析点：" + stick.string() +
                            "（重命名错误：Invalid cross-device link (os error 18)）"},
    };
    for (const Case& k : cases) {
        auto r = dad::move_item(stick, k.folder);
        ASSERT_FALSE(r) << k.folder;
        EXPECT_EQ(r.error().message(), k.text);
        EXPECT_EQ(read_file(stick / "photo.jpg"), "jpg") << k.folder;
        EXPECT_FALSE(fs::exists(k.folder / "stick")) << k.folder;

        // A batch of moves refuses it the same way.
        doz::os::DirSyncBatch batch;
        auto batched = dad::move_item(stick, k.folder, &batch);
        ASSERT_FALSE(batched) << k.folder;
        EXPECT_EQ(batched.error().message(), k.text);
        EXPECT_EQ(read_file(stick / "photo.jpg"), "jpg") << k.folder;
        EXPECT_FALSE(fs::exists(k.folder / "stick")) << k.folder;
        EXPECT_EQ(batch.pending(), 0u) << k.folder;
    }
}

TEST_F(MountTest, CopyAcrossDevicesNeverEntersAMountInside) {
    const fs::path project = desktop_ / "project";
    fs::create_directories(project);
    write_file(project / "keep.txt", "keep");
    const fs::path usb = project / "usb";
    ASSERT_NO_FATAL_FAILURE(mount_tmpfs(usb));
    write_file(usb / "photo.jpg", "jpg");
    const fs::path other = root_ / "other";
    ASSERT_NO_FATAL_FAILURE(mount_tmpfs(other));

    EXPECT_FALSE(dad::check_movable(project, documents_, desktop_)) << "a folder holding a mount";
    auto r = dad::move_item(project, other / "lib");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "拒绝跟随链接或重解析点：" + usb.string() +
                                       "（重命名错误：Invalid cross-device link (os error 18)）");
    EXPECT_EQ(read_file(project / "keep.txt"), "keep");
    EXPECT_EQ(read_file(usb / "photo.jpg"), "jpg");
    EXPECT_FALSE(fs::exists(other / "lib" / "project")) << "the partial copy is removed";

    EXPECT_FALSE(dad::copy_tree(project, other / "copy"));
    EXPECT_FALSE(fs::exists(other / "copy" / "usb" / "photo.jpg"));
}

TEST_F(MountTest, FolderSeenThroughABindMountStillNeverMovesIntoItself) {
    const fs::path proj = desktop_ / "proj";
    fs::create_directories(proj / "sub");
    write_file(proj / "sub" / "f.txt", "f");
    const fs::path view = root_ / "view";
    ASSERT_NO_FATAL_FAILURE(bind(proj, view));

    auto r = dad::move_item(proj, view / "sub" / "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kIntoItself);
    EXPECT_FALSE(fs::exists(proj / "sub" / "new"));
    // The copy reaches its own output through the other mount and stops there.
    auto copied = dad::copy_tree(proj, view / "sub" / "copy");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message(), kIntoItself);
    EXPECT_EQ(read_file(proj / "sub" / "f.txt"), "f");
}

// Through a bind mount the rename fails as if for another volume, yet the folder is the
// target itself: moving would only give the item a new name, so it stays as it is.
TEST_F(MountTest, AnItemInTheTargetSeenThroughABindMountStaysWhereItIs) {
    const fs::path lib = root_ / "lib";
    fs::create_directories(lib);
    write_file(lib / "x.txt", "x");
    const fs::path alias = root_ / "alias";
    ASSERT_NO_FATAL_FAILURE(bind(lib, alias));
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched after its check" : "on its own");
        std::optional<dad::MoveBatch> batch;
        if (batched) {
            batch.emplace();
            ASSERT_FALSE(dad::check_movable(alias / "x.txt", lib, desktop_, *batch));
        }
        auto r = batch ? dad::move_item(alias / "x.txt", lib, *batch)
                       : dad::move_item(alias / "x.txt", lib);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, alias / "x.txt");
        if (batch) {
            EXPECT_EQ(batch->waiting(), 0u);
            EXPECT_TRUE(batch->finish().empty());
        }
        EXPECT_EQ(tree_of(lib), (std::set<std::string>{"x.txt"}));
        EXPECT_EQ(read_file(lib / "x.txt"), "x");
    }
}

TEST_F(CrossVolumeTest, HiddenMarkTravelsWithTheItem) {
    struct Case {
        const char* how;
        fs::path lib;
        bool batched;
    };
    const Case cases[] = {{"renamed on one volume", root_ / "lib", false},
                          {"copied to another volume", shm_ / "lib", false},
                          {"renamed in a batch", root_ / "blib", true},
                          {"copied in a batch", shm_ / "blib", true}};
    namespace os = doz::os;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.how);
        fs::create_directories(k.lib);
        write_file(k.lib / "shy.txt", "taken");  // the hidden item arrives under a new name
        write_file(desktop_ / "shy.txt", "mine");
        fs::create_directories(desktop_ / "secret");
        write_file(desktop_ / "secret" / "x", "x");
        write_file(desktop_ / "other.txt", "");
        write_file(desktop_ / "plain.txt", "");
        for (const char* n : {"shy.txt", "secret", "other.txt"})
            ASSERT_TRUE(os::set_hidden(desktop_ / n, true)) << n;

        dad::MoveBatch batch;
        auto move = [&](const char* n) {
            return k.batched ? dad::move_item(desktop_ / n, k.lib, batch)
                             : dad::move_item(desktop_ / n, k.lib);
        };
        for (const char* n : {"shy.txt", "secret", "plain.txt"})
            ASSERT_TRUE(move(n)) << n;
        // A new item of a name whose mark went, in the same run (once the copies are in
        // place, as the new file takes the waiting source's name): the folder's marks as
        // the run first read them no longer hold.
        EXPECT_TRUE(batch.finish().empty());
        write_file(desktop_ / "shy.txt", "a new file of the old name");
        auto again = move("shy.txt");
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_TRUE(batch.finish().empty());
        EXPECT_TRUE(os::is_hidden(k.lib / "shy (1).txt"));
        EXPECT_FALSE(os::is_hidden(k.lib / "shy (2).txt"));
        EXPECT_FALSE(os::is_hidden(k.lib / "shy.txt"));
        EXPECT_TRUE(os::is_hidden(k.lib / "secret"));
        EXPECT_FALSE(os::is_hidden(k.lib / "plain.txt"));
        EXPECT_EQ(os::read_hidden_names(desktop_), (std::set<std::string>{"other.txt"}));
        write_file(desktop_ / "shy.txt", "a new file of the old name");
        EXPECT_FALSE(os::is_hidden(desktop_ / "shy.txt"));

        for (const char* n : {"shy.txt", "other.txt", ".hidden"})
            fs::remove(desktop_ / n);
    }
}

TEST_F(OrganizerTest, ABatchKeepsEachFoldersHiddenMarksApart) {
    namespace os = doz::os;
    const fs::path lib = root_ / "lib", away = root_ / "away";
    fs::create_directories(lib);
    fs::create_directories(away);
    for (const char* n : {"plain.txt", "shy.txt"})
        write_file(desktop_ / n, n);
    write_file(away / "far.txt", "far");
    ASSERT_TRUE(os::set_hidden(desktop_ / "shy.txt", true));
    ASSERT_TRUE(os::set_hidden(away / "far.txt", true));
    // Items of the two folders in turn: each is read against its own folder's marks.
    dad::MoveBatch batch;
    for (const fs::path& item : {desktop_ / "plain.txt", away / "far.txt", desktop_ / "shy.txt"})
        ASSERT_TRUE(dad::move_item(item, lib, batch)) << item;
    EXPECT_TRUE(batch.finish().empty());
    EXPECT_EQ(os::read_hidden_names(lib), (std::set<std::string>{"far.txt", "shy.txt"}));
    EXPECT_TRUE(os::read_hidden_names(desktop_).empty());
    EXPECT_TRUE(os::read_hidden_names(away).empty());
}

TEST_F(CrossVolumeTest, FolderModesAndTimesSurviveTheCopy) {
    const fs::path src = shm_ / "private";
    fs::create_directories(src / "shared" / "ro");
    write_file(src / "notes.txt", "n");
    write_file(src / "shared" / "ro" / "f.txt", "f");
    struct Dir {
        fs::path rel;
        mode_t mode;
        time_t mtime;
    };
    // Deepest first: setting a folder's time must come after its content changes.
    const Dir dirs[] = {
        {"shared/ro", 0555, 1100000000}, {"shared", 0750, 1150000000}, {".", 0700, 1250000000}};
    for (const Dir& d : dirs) {
        ASSERT_EQ(::chmod((src / d.rel).c_str(), d.mode), 0);
        set_mtime(src / d.rel, d.mtime);
    }
    auto moved = dad::move_item(src, root_ / "lib");
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(read_file(*moved / "notes.txt"), "n");
    EXPECT_EQ(read_file(*moved / "shared" / "ro" / "f.txt"), "f");
    for (const Dir& d : dirs) {
        struct stat st {};
        ASSERT_EQ(::stat((*moved / d.rel).c_str(), &st), 0) << d.rel;
        EXPECT_EQ(st.st_mode & 07777, d.mode) << d.rel;
        EXPECT_EQ(st.st_mtime, d.mtime) << d.rel;
    }
}

}  // namespace

// The copy takes another way for small files than for large ones and may stop at the size
// the file had: every size around the turn and the ends keeps every byte, on one volume
// and across.
TEST_F(CrossVolumeTest, CopiesKeepEveryByteAtEverySize) {
    const size_t sizes[] = {0, 1, 65535, 65536, 65537, (size_t(1) << 20) + 3};
    for (const fs::path& from : {root_ / "near", shm_ / "far"}) {
        fs::create_directories(from);
        for (size_t size : sizes) {
            SCOPED_TRACE(from.string() + " " + std::to_string(size));
            std::string bytes(size, '\0');
            for (size_t i = 0; i < size; ++i)
                bytes[i] = char((i * 131 + i / 4099) & 0xff);
            const fs::path src = from / std::to_string(size);
            write_file(src, bytes);
            fs::permissions(src, fs::perms(0640));
            set_mtime(src, 1200000000);
            const fs::path dest = root_ / "copies" / from.filename() / std::to_string(size);
            fs::create_directories(dest.parent_path());
            ASSERT_TRUE(dad::copy_tree(src, dest));
            const std::string copied = read_file(dest);
            EXPECT_EQ(copied.size(), size);
            EXPECT_TRUE(copied == bytes);
            struct stat st {};
            ASSERT_EQ(::stat(dest.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(st.st_mtime, 1200000000);
        }
    }
}
