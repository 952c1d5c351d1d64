/*
 * Stages text and images under a temporary TMPDIR and checks the resulting names, contents and
 * folder mode, then checks preview lines against a table. The staging tests share one fixed stamp,
 * so names collide on purpose and the counter in them is predictable. gtest builds a new fixture
 * for each test, so each starts with its own folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../support/peers.hpp"
#include "../support/test_support.hpp"
#include "clipboard/preview.hpp"
#include "clipboard/staging.hpp"

namespace doz::dozada {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

StagingStamp stamp() {
    StagingStamp s;
    s.year = 2025;
    s.month = 3;
    s.day = 7;
    s.hour = 9;
    s.minute = 5;
    s.second = 30;
    return s;
}

class Staging : public ::testing::Test {
  protected:
    // Must stay above env_, whose initializer uses it; members are also destroyed in reverse, so
    // env_ goes before the folder.
    TempDir tmp_;
    // The temporary folder itself does not exist yet: it is created with the staging folder.
    testing::ScopedEnv env_{"TMPDIR", (tmp_ / "missing/tmp").string()};
};

TEST_F(Staging, NamesTakeACounterWhenTakenAndFilesHoldTheText) {
    auto a = stage_text("first", stamp());
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->filename(), "剪辑 2025-03-07 09-05-30.md");
    // Empty text still yields a file, and the same stamp forces the counter to (1).
    auto b = stage_text("", stamp());
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_EQ(b->filename(), "剪辑 2025-03-07 09-05-30 (1).md");
    EXPECT_EQ(testing::read_all(*a), "first");
    EXPECT_EQ(testing::read_all(*b), "");
    EXPECT_EQ(a->parent_path(), *staging_dir());

    struct stat st {};
    ASSERT_EQ(::stat(a->parent_path().c_str(), &st), 0);
    // The mask drops the file type bits; what remains must grant access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Staging, FoldersAndLinksBlockANameAndLinksAreNeverFollowed) {
    // staging_dir() has to create the folder itself, since create_directory below fails without a
    // parent.
    fs::path dir = *staging_dir();
    fs::create_directory(dir / "剪辑 2025-03-07 09-05-30.md");
    fs::path victim = tmp_ / "victim.txt";
    testing::write_file(victim, "keep");
    fs::create_symlink(victim, dir / "剪辑 2025-03-07 09-05-30 (1).md");
    auto p = stage_text("new", stamp());
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->filename(), "剪辑 2025-03-07 09-05-30 (2).md");
    EXPECT_EQ(testing::read_all(victim), "keep");
    // The folder, the link and the file just staged hold the first three names, so the next free
    // one is (3).
    EXPECT_EQ(staging_path("md", stamp())->filename(), "剪辑 2025-03-07 09-05-30 (3).md");
}

TEST_F(Staging, ImagesAreCopiedAndAMissingSourceIsReported) {
    fs::path src = tmp_ / "7.png";
    testing::write_file(src, "png bytes");
    auto p = stage_image(src, stamp());
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->filename(), "剪辑 2025-03-07 09-05-30.png");
    EXPECT_EQ(testing::read_all(*p), "png bytes");

    auto gone = stage_image(tmp_ / "deleted.png", stamp());
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().text().starts_with("复制图片到暂存失败：")) << gone.error().text();
}

TEST_F(Staging, AFolderThatIsNotPrivateToTheUserIsRefused) {
    // Someone else's name in the way of the staging folder: a plain file.
    fs::path dir = *staging_dir();
    // Removes the still empty folder so that a plain file can take its path.
    fs::remove(dir);
    testing::write_file(dir, "not a folder");
    auto p = stage_text("x", stamp());
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().text().starts_with("创建暂存目录失败：")) << p.error().text();
}

ClipItem text_item(std::string text) {
    ClipItem i;
    i.text = std::move(text);
    return i;
}

// Both ends are trimmed, the ideographic space U+3000 included. Inside, each \r and \n becomes its
// own space, so \r\n gives two, while a tab stays. The limit counts characters, not bytes: 120
// three-byte characters pass whole, and a 121st is replaced by an ellipsis.
TEST(ClipPreview, Table) {
    ClipItem img;
    img.kind = ClipKind::image;
    img.width = 1920;
    img.height = 1080;
    std::string s120;
    for (int i = 0; i < 120; ++i)
        s120 += "字";
    struct Case {
        ClipItem item;
        std::string want;
    } cases[] = {
        {img, "图片 1920×1080"},          {text_item("  first\r\nsecond  "), "first  second"},
        {text_item("a\tb\nc"), "a\tb c"}, {text_item(" \r\n\u3000"), ""},
        {text_item(s120), s120},          {text_item(s120 + "x"), s120 + "…"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clip_preview(c.item), c.want) << c.item.text;
}

}  // namespace
}  // namespace doz::dozada
