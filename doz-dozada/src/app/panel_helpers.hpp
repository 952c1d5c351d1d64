#pragma once
// Small pieces the panel, the tick and the API share: the tabs with their keys, labels and
// hint lines, relative-time texts and the clipboard list filter. Stateless; any thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/clip.hpp"

namespace doz::dozada {

// Tab bar order; the value is the index kept in the application's `tab` field.
enum class PanelTab : uint8_t { Tasks = 0, Clip = 1, Inbox = 2, Perf = 3, Live = 4, Search = 5 };

inline constexpr std::array<PanelTab, 6> kPanelTabs = {PanelTab::Tasks, PanelTab::Clip,
                                                       PanelTab::Inbox, PanelTab::Perf,
                                                       PanelTab::Live,  PanelTab::Search};

// "tasks", "clip", "inbox", "perf", "live", "search": the tab's name in dozada.toml and in a
// card's show_panel action.
std::string_view panel_tab_key(PanelTab tab);
// The tab bar's text.
std::string_view panel_tab_label(PanelTab tab);
// The footer's text for the tab when no status shows.
std::string_view panel_tab_hint(PanelTab tab);

// Exact, case-sensitive: one of the keys gives its tab, any other text Tasks.
PanelTab parse_panel_tab(std::string_view key);
// True when `key` is one of the six keys, byte for byte. Any thread (the API's too).
bool is_panel_tab_key(std::string_view key);

// "刚刚", "{} 分钟前", "{} 小时前" or "{} 天前" for `secs` elapsed seconds.
std::string format_relative_time(uint64_t secs);
// The age of `unix_secs` at `now` (the system clock when omitted); a moment in the future,
// or a clock before 1970, counts as no time at all.
std::string relative_time(uint64_t unix_secs);
std::string relative_time(uint64_t unix_secs, std::chrono::system_clock::time_point now);

// The items whose lower-cased text or note holds `query` (already trimmed and lower-cased
// by the caller), in list order; an empty query keeps every item.
std::vector<const ClipItem*> matches_query(const std::vector<ClipItem>& items,
                                           std::string_view query);

}  // namespace doz::dozada
