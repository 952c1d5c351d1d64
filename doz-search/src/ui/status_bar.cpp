/*
 * Paints one line of state from const data: the count on the left, the progress or timing on the
 * right and a notice in the middle. It keeps nothing between frames.
 */
#include "ui/status_bar.hpp"

#include <fmt/format.h>

#include <string>

#include "ui/view_paint.hpp"

namespace doz::search {

using namespace draw;

void draw_status_bar(const QueryInput& input, const ResultRows& rows, const SearchRun& run,
                     const IndexState& index, const SearchPalette& pal, Rect bar) {
    paint().line({bar.x0, bar.y0 + 0.5f}, {bar.x1, bar.y0 + 0.5f}, pal.divider, 1);
    float cy = bar.center().y;
    // The two modes count different lists, so the number follows the mode switch at once.
    size_t count = input.content_mode ? rows.listed_paths.size() : rows.results.size();
    paint().text_left_middle({bar.x0 + 14, cy}, 12, pal.text_normal,
                             fmt::format("[{}] 共匹配 {} 个文件{}", scope_label(input.scope), count,
                                         run.partial ? "（结果已截断，请细化关键词）" : ""));
    std::string right;
    // Indexing comes first: while it runs, a search in progress isn't shown. The totals appear
    // only when both are idle.
    if (index.indexing) {
        right = fmt::format("正在建立索引… 已扫描 {} 项", index.progress_count);
    } else if (run.searching) {
        right = "检索中…";
    } else {
        right = fmt::format("{} · 索引 {} 项 · 用时 {} ms",
                            input.content_mode ? "内容检索" : "文件名检索", index.index_count,
                            run.last_search_ms);
    }
    paint().text_right_middle({bar.x1 - 14, cy}, 11, pal.text_weak, right);
    if (run.status)
        paint().text_centered(bar.center(), 11, pal.notice, *run.status);
}

}  // namespace doz::search
