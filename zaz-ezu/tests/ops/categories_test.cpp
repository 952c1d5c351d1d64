#include "ops/categories.hpp"

#include <gtest/gtest.h>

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
    EXPECT_EQ(create_category(m, base, " \t ", "", 1).toast, "分类名称不能为空");

    ItemOutcome out = create_category(m, base, "  设计稿 ", ".PSD, sketch", 7'012'345);
    EXPECT_EQ(out.toast, "已创建分类「设计稿」");
    EXPECT_EQ(m.page, Page::category("cat12345"));
    auto disk = dad::OrganizerConfig::load();
    auto found = dad::find_category(disk.categories, "cat12345");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->label, "设计稿");
    EXPECT_EQ(found->exts, (std::vector<std::string>{"psd", "sketch"}));
    EXPECT_EQ(disk.categories.back().key, "other");
    EXPECT_TRUE(dad::find_category(m.cfg.categories, "cat12345"));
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
    EXPECT_EQ(m.page, Page::category("cat12347"));
    auto disk = dad::OrganizerConfig::load();
    EXPECT_EQ(dad::find_category(disk.categories, "cat12345")->label, "甲");
    EXPECT_EQ(dad::find_category(disk.categories, "cat12347")->label, "丙");
    EXPECT_EQ(new_category_key({}, 100'000), "cat0");
}

TEST_F(Categories, RefusedSaveKeepsThePage) {
    write_text(toml(), "categories = 3 = 4\n");
    BoxOptionsBase base;
    ItemModel m = start(base);
    m.page = Page::category("doc");
    ItemOutcome out = create_category(m, base, "新的", "", 5);
    ASSERT_TRUE(out.toast);
    EXPECT_EQ(out.toast->rfind("新建分类失败：", 0), 0u) << *out.toast;
    EXPECT_NE(out.toast->find("无法解析"), std::string::npos) << *out.toast;
    EXPECT_EQ(m.page, Page::category("doc"));
    EXPECT_EQ(read_text(toml()), "categories = 3 = 4\n");
}

}  // namespace
}  // namespace doz::box
