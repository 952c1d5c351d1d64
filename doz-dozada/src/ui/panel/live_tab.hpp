#pragma once
// The live tab: the pushed cards, newest first, with their time left, body, progress and
// action, each removable by hand. draw_live_tab is declared in panel_tabs.hpp. GUI thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "records/push_card.hpp"

namespace doz::dozada {

// Seconds left of a card at Unix time `now` (0 once expired; the end saturates).
uint64_t card_secs_left(const PushCard& card, uint64_t now);
// "{}秒" below a minute, else "{}分" in whole minutes.
std::string time_left_text(uint64_t secs);
// The button label of an action: "打开链接", "打开文件夹" or "查看面板".
std::string_view card_action_label(PushActionKind kind);
// The body's line count for a card `width` wide: 1..3, 0 without a body.
int card_body_lines(const PushCard& card, float width);
// The card's height for a list `width` wide.
float card_height(const PushCard& card, float width);

inline constexpr std::string_view kLiveTabTexts =
    "秒分移除卡片打开链接打开文件夹查看面板没有动态卡片脚本通过本地推送 API "
    "发来的进度与提醒会显示在这里%0123456789";
inline constexpr float kLiveTabSansSizes[] = {9.5f, 10.0f, 12.5f};

}  // namespace doz::dozada
