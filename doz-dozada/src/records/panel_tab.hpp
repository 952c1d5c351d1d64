#pragma once
// The panel's tabs with their keys, labels and hint lines, as the panel, the tick, the
// saved state and the API's card checks name them. Stateless; any thread.

#include <array>
#include <cstdint>
#include <string_view>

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

}  // namespace doz::dozada
