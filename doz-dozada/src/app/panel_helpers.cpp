/*
 * Maps tabs to their texts and back through parallel tables indexed by the enum value, words an
 * elapsed time as a rough age, and filters the clipboard list with a linear scan. Printing and
 * parsing a tab key read the same table, so the two directions agree. Nothing is kept between
 * calls.
 */
#include "app/panel_helpers.hpp"

#include <fmt/format.h>

#include "doz/utf8.hpp"

namespace doz::dozada {
namespace {

// The three tables share PanelTab's order, so a new tab needs an entry at the same position in
// each; index_of checks only against the size of kKeys.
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

// A value past the table falls back to 0, the Tasks tab, so a stray cast can't read out of bounds.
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

std::string format_relative_time(uint64_t s) {
    // Integer division drops the remainder: 119 s gives 1 minute, 7199 s 1 hour and 172799 s 1
    // day.
    if (s < 60)
        return "刚刚";
    if (s < 3600)
        return fmt::format("{} 分钟前", s / 60);
    if (s < 86400)
        return fmt::format("{} 小时前", s / 3600);
    return fmt::format("{} 天前", s / 86400);
}

std::string relative_time(uint64_t unix_secs, std::chrono::system_clock::time_point now) {
    auto n = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    uint64_t elapsed = 0;
    // Compared before subtracting, since the unsigned difference would wrap to a huge age for a
    // future stamp.
    if (n > 0 && uint64_t(n) > unix_secs)
        elapsed = uint64_t(n) - unix_secs;
    return format_relative_time(elapsed);
}

std::string relative_time(uint64_t unix_secs) {
    return relative_time(unix_secs, std::chrono::system_clock::now());
}

std::vector<const ClipItem*> matches_query(const std::vector<ClipItem>& items,
                                           std::string_view query) {
    // The pointers borrow from `items` and dangle once that vector reallocates or goes.
    std::vector<const ClipItem*> out;
    for (const ClipItem& item : items) {
        if (query.empty() || to_lower_unicode(item.text).find(query) != std::string::npos ||
            to_lower_unicode(item.note).find(query) != std::string::npos)
            out.push_back(&item);
    }
    return out;
}

}  // namespace doz::dozada
