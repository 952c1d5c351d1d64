#pragma once
// The search tab: the query box, the matching applications (live, every frame) and the
// file names of the last quick search, with Enter to open and Ctrl+Enter to reveal.
// draw_search_tab is declared in panel_tabs.hpp. GUI thread.

#include <string>
#include <string_view>
#include <vector>

#include "search/reply.hpp"
#include "services/apps.hpp"

namespace doz::dozada {

inline constexpr size_t kSearchAppHitsMax = 5;
inline constexpr size_t kSearchFileHitsMax = 20;

// The applications whose key contains `lower_query` (already trimmed and lower-cased), in
// the search order, at most five.
std::vector<const AppEntry*> search_app_hits(const std::vector<AppEntry>& apps,
                                             std::string_view lower_query);
// The header text of the file rows for an index of `age_secs` (none: not reported).
std::string search_index_text(std::optional<uint64_t> age_secs);
// "{} B" below 1024, else "{:.1} {}" in KB..TB.
std::string search_size_text(uint64_t bytes);
// The detail of a file row: size and time joined by " · ", either alone, or empty.
std::string search_file_detail(const FileHit& hit);

inline constexpr std::string_view kSearchTabTexts =
    "搜索应用与文件输入至少 2 个字符搜应用与文件名 · 内容检索请用文件检索（Alt+S）应用文件索引 "
    "仅文件名内容检索用可能不含新刷新没有匹配的应用或文件搜索…秒分钟小时天前刚刚";
inline constexpr float kSearchTabSansSizes[] = {9.0f, 10.0f, 10.5f, 12.0f};

}  // namespace doz::dozada
