/*
 * Runs create_category, reorder_box_categories and new_category_key against a real organizer.toml
 * in a temporary folder. Each test puts the file in place before start(base) builds the ItemModel,
 * then checks the toast, the open page and the file as read back from disk. A successful creation
 * must show up in all three places, while a refused one may change neither the page nor the file.
 * The last test interleaves the box's writers, because each must keep what the others have just
 * saved.
 */
#include "ops/categories.hpp"

#include <gtest/gtest.h>

#include "dad/paths.hpp"
#include "support/ops_env.hpp"

namespace doz::box {
namespace {

using dtest::read_text;
using dtest::write_text;
using test::OpsFolders;

class Categories : public ::testing::Test, protected OpsFolders {};

TEST_F(Categories, CreateEdges) {
    write_config(dad::OrganizerConfig::defaults());
    BoxOptionsBase base;
    ItemModel m = start(base);
    // A name of nothing but blanks counts as empty, so it is refused before a key is made.
    EXPECT_EQ(create_category(m, base, " \t ", "", 1).toast, "分类名称不能为空");

    // The key comes from the clock value modulo 100000: 7012345 leaves 12345, hence "cat12345".
    // The name loses its outer blanks, and the extensions lose their leading dot and upper case.
    ItemOutcome out = create_category(m, base, "  设计稿 ", ".PSD, sketch", 7'012'345);
    EXPECT_EQ(out.toast, "已创建分类「设计稿」");
    EXPECT_EQ(m.page, Page::category("cat12345"));
    auto disk = dad::OrganizerConfig::load();
    auto found = dad::find_category(disk.categories, "cat12345");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->label, "设计稿");
    EXPECT_EQ(found->exts, (std::vector<std::string>{"psd", "sketch"}));
    // New categories go in ahead of "other", which must stay last.
    EXPECT_EQ(disk.categories.back().key, "other");
    // The running model must know the category too, not just the file.
    EXPECT_TRUE(dad::find_category(m.config().categories, "cat12345"));
}

TEST_F(Categories, KeyTakesTheFirstFreeNumber) {
    auto c = dad::OrganizerConfig::defaults();
    c.categories.push_back(dad::Category::make("cat12345", "甲", {}));
    c.categories.push_back(dad::Category::make("cat12346", "乙", {}));
    write_config(c);
    BoxOptionsBase base;
    ItemModel m = start(base);
    // The same clock reading as the existing keys' creation.
    ASSERT_EQ(create_category(m, base, "丙", "", 112'345).toast, "已创建分类「丙」");
    // 112345 leaves 12345, but cat12345 and cat12346 are taken, so the number counts up to 12347.
    EXPECT_EQ(m.page, Page::category("cat12347"));
    auto disk = dad::OrganizerConfig::load();
    EXPECT_EQ(dad::find_category(disk.categories, "cat12345")->label, "甲");
    EXPECT_EQ(dad::find_category(disk.categories, "cat12347")->label, "丙");
    // 100000 leaves 0, and the number is not padded with zeros.
    EXPECT_EQ(new_category_key({}, 100'000), "cat0");
}

TEST_F(Categories, RefusedSaveKeepsThePage) {
    // Two equal signs on one line are not valid TOML, so the save cannot parse the file it has to
    // update.
    write_text(toml(), "categories = 3 = 4\n");
    BoxOptionsBase base;
    ItemModel m = start(base);
    m.page = Page::category("doc");
    ItemOutcome out = create_category(m, base, "新的", "", 5);
    ASSERT_TRUE(out.toast);
    // rfind with start position 0 tests for a prefix; the reason follows it.
    EXPECT_EQ(out.toast->rfind("新建分类失败：", 0), 0u) << *out.toast;
    EXPECT_NE(out.toast->find("无法解析"), std::string::npos) << *out.toast;
    EXPECT_EQ(m.page, Page::category("doc"));
    EXPECT_EQ(read_text(toml()), "categories = 3 = 4\n");
}

// The box's writers of organizer.toml in turn (its option save, a new and a reordered
// category, records written through the organizer) over another program's edit: the file
// they leave, byte for byte.
TEST_F(Categories, EditsBetweenOptionSavesKeepTheFilesBytes) {
    write_text(lib / "a.psd", "x");
    write_text(desk / "b.txt", "y");
    auto c = dad::OrganizerConfig::defaults();
    c.overrides[dad::path_key(lib / "a.psd")] = "doc";
    // No later step sets enabled or ignore, so finding them in the final text shows that the saves
    // carried them over.
    c.enabled = false;
    c.categories = {dad::Category::make("folder", "文件夹", {}),
                    dad::Category::make("doc", "文档", {"txt", "md"}),
                    dad::Category::make("other", "其它", {})};
    c.ignore = {"*.tmp"};
    write_config(c);
    BoxOptionsBase base;
    ItemModel m = start(base);

    m.config().show_time = false;
    m.config().sort_by = dad::SortBy::size;
    ASSERT_TRUE(save_box_options(m, base));
    ASSERT_EQ(create_category(m, base, "设计稿", "psd, sketch", 12'345).toast,
              "已创建分类「设计稿」");
    // The list leaves out "other", which still ends up last in the file.
    reorder_box_categories(m, {"cat12345", "folder", "doc"});
    m.org.config.overrides[dad::path_key(lib / "a.psd")] = "cat12345";
    m.org.config.hidden.insert(dad::path_key(desk / "b.txt"));
    ASSERT_TRUE(m.persist_records());
    m.config().view_mode = dad::ViewMode::grid;
    ASSERT_TRUE(save_box_options(m, base));

    std::string text = read_text(toml());
    // The temporary folder differs from run to run, so its path becomes a fixed mark. The loop
    // ends because the mark does not contain the path.
    for (size_t at; (at = text.find(dir.path().string())) != std::string::npos;)
        text.replace(at, dir.path().string().size(), "<dir>");
    EXPECT_EQ(text, R"(enabled = false
auto_classify = true
open_mode = "hover"
hidden = ["<dir>/Desktop/b.txt"]
excluded = []
hotkey = "Alt+d"
hotkey_enabled = true
tile_mode = "tray"
tile_offset = 0
sort_by = "size"
sort_desc = false
view_mode = "grid"
panel_width = 480
panel_height = 520
show_hidden = false
ignore = ["*.tmp"]
single_click_open = false
remember_tab = true
last_tab = "cat12345"
confirm_delete = true
show_time = false
show_size = true
show_folders = true
hide_ext = false
close_after_open = true
close_on_outside = true
acrylic = true
acrylic_alpha = 170

[[categories]]
key = "cat12345"
label = "设计稿"
exts = [
    "psd",
    "sketch",
]

[[categories]]
key = "folder"
label = "文件夹"
exts = []

[[categories]]
key = "doc"
label = "文档"
exts = [
    "txt",
    "md",
]

[[categories]]
key = "other"
label = "其它"
exts = []

[overrides]
"<dir>/library/a.psd" = "cat12345"
)");
}

}  // namespace
}  // namespace doz::box
