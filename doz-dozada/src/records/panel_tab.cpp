/*
 * Turns a tab into its fixed texts through three parallel arrays indexed by the enum value, so
 * their order must match PanelTab's. The key lookups go the other way by scanning kPanelTabs.
 */
#include "records/panel_tab.hpp"

namespace doz::dozada {
namespace {

constexpr std::string_view kKeys[] = {"tasks", "clip", "inbox", "perf", "live", "search"};
constexpr std::string_view kLabels[] = {"任务", "剪贴板", "消息", "性能", "动态", "搜索"};
constexpr std::string_view kHints[] = {
    "Enter 添加 · 点标题设为当前 · Esc 收起",
    "点条目回写剪贴板 · 图钉保留",
    "只显示提醒，不读取聊天内容",
    "1 秒采样 · 平滑显示",
    "脚本推送的临时卡片 · 到期自动消失",
    "Enter 打开首项 · Ctrl+Enter 定位",
};

// A value past the table, such as one cast from a stored index of 9, falls back to entry 0 (Tasks)
// instead of reading outside the arrays.
size_t index_of(PanelTab tab) {
    auto i = size_t(tab);
    return i < std::size(kKeys) ? i : 0;
}

}  // namespace

std::string_view panel_tab_key(PanelTab tab) {
    return kKeys[index_of(tab)];
}
std::string_view panel_tab_label(PanelTab tab) {
    return kLabels[index_of(tab)];
}
std::string_view panel_tab_hint(PanelTab tab) {
    return kHints[index_of(tab)];
}

PanelTab parse_panel_tab(std::string_view key) {
    for (PanelTab tab : kPanelTabs)
        if (panel_tab_key(tab) == key)
            return tab;
    return PanelTab::Tasks;
}

bool is_panel_tab_key(std::string_view key) {
    for (PanelTab tab : kPanelTabs)
        if (panel_tab_key(tab) == key)
            return true;
    return false;
}

}  // namespace doz::dozada
