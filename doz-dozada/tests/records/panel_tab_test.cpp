/*
 * Pins the tab table that ties an enum value, its position in the bar, its key and its label
 * together, so reordering one list without the others fails. Keys must survive a round trip
 * through the parser, while unknown text falls back to the tasks tab and only the separate key
 * check can tell the two apart.
 */
#include "records/panel_tab.hpp"

#include <gtest/gtest.h>

#include "settings/config.hpp"

namespace doz::dozada {
namespace {

TEST(PanelTabs, KeysLabelsAndHintsInBarOrder) {
    const char* keys[] = {"tasks", "clip", "inbox", "perf", "live", "search"};
    const char* labels[] = {"任务", "剪贴板", "消息", "性能", "动态", "搜索"};
    for (size_t i = 0; i < kPanelTabs.size(); ++i) {
        PanelTab tab = kPanelTabs[i];
        EXPECT_EQ(size_t(tab), i);
        EXPECT_EQ(panel_tab_key(tab), keys[i]);
        EXPECT_EQ(panel_tab_key(tab), kPanelTabNames[i]);  // as dozada.toml names them
        EXPECT_EQ(panel_tab_label(tab), labels[i]);
        EXPECT_EQ(parse_panel_tab(keys[i]), tab);
        EXPECT_TRUE(is_panel_tab_key(keys[i]));
    }
    EXPECT_EQ(panel_tab_hint(PanelTab::Tasks), "Enter 添加 · 点标题设为当前 · Esc 收起");
    EXPECT_EQ(panel_tab_hint(PanelTab::Search), "Enter 打开首项 · Ctrl+Enter 定位");
}

TEST(PanelTabs, ParseAndCheckAreExact) {
    const char* others[] = {"Search", " search", "search ", "", "TASKS", "clipboard", "liv"};
    for (const char* key : others) {
        EXPECT_EQ(parse_panel_tab(key), PanelTab::Tasks) << key;
        EXPECT_FALSE(is_panel_tab_key(key)) << key;
    }
    // The explicit length 5 keeps the NUL inside the view, so a comparison that stopped at the
    // terminator would wrongly accept it as "clip".
    EXPECT_FALSE(is_panel_tab_key(std::string_view("clip\0", 5)));
}

}  // namespace
}  // namespace doz::dozada
