// Path functions, refusals, collision-free names and moves on real file systems.
#include "dad/move.hpp"

#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "dad/paths.hpp"
#include "doz/os/fs_ops.hpp"
#include "doz/os/process.hpp"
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
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(dad::normalize_path(in).native(), out) << in;
    EXPECT_EQ(dad::path_key("/x/./\xFF.txt"), "/x/\xEF\xBF\xBD.txt");
    EXPECT_TRUE(dad::paths_equal("/a/b/", "/a//c/../b"));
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
    for (const Case& k : cases) {
        auto reason = dad::check_movable(k.item, library, desktop_);
        if (k.reason)
            EXPECT_EQ(reason.value_or("<movable>"), k.reason) << k.item;
        else
            EXPECT_FALSE(reason) << k.item << ": " << *reason;
    }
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

    // A missing source fails.
    auto missing = dad::move_item(desktop_ / "a.txt", lib);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("(os error 2)"), std::string::npos);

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

// Moves between tmpfs and the disk go through copy and delete.
class CrossVolumeTest : public OrganizerTest {
  protected:
    void SetUp() override {
        OrganizerTest::SetUp();
        if (!fs::is_directory("/dev/shm"))
            GTEST_SKIP() << "no tmpfs at /dev/shm";
        shm_ = dad_test::make_temp_dir("/dev/shm", "dad-move");
    }
    void TearDown() override {
        std::error_code ec;
        if (!shm_.empty())
            fs::remove_all(shm_, ec);
        OrganizerTest::TearDown();
    }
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
// not). The rename fails too, so the move copies.
TEST_F(OrganizerTest, UndeletableSourceFileRollsBack) {
    const fs::path locked_dir = desktop_ / "locked";
    fs::create_directories(locked_dir);
    write_file(locked_dir / "a.txt", "data");
    if (!dad_test::set_immutable(locked_dir, true))
        GTEST_SKIP() << "the file system does not support the immutable flag (chattr +i)";
    const fs::path lib = root_ / "lib";
    auto r = dad::move_item(locked_dir / "a.txt", lib);
    dad_test::set_immutable(locked_dir, false);
    ASSERT_FALSE(r);
    const std::string eperm = "Operation not permitted (os error 1)";
    EXPECT_EQ(r.error().message(),
              "已复制但无法删除源文件（" + eperm + "），操作已回滚（重命名错误：" + eperm + "）");
    EXPECT_EQ(read_file(locked_dir / "a.txt"), "data");
    EXPECT_FALSE(fs::exists(lib / "a.txt"));
}

TEST_F(OrganizerTest, PartlyDeletedSourceFolderKeepsItsCopy) {
    // The folder's own entry cannot go (its parent is immutable), but its content can:
    // after the content is gone, only the copy is complete.
    const fs::path parent = desktop_ / "parent";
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

}  // namespace
