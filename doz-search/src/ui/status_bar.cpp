#include "ui/status_bar.hpp"

#include <fmt/format.h>

#include <string>

#include "ui/view_paint.hpp"

namespace doz::search {

using namespace draw;

void draw_status_bar(const SearchApp& app, const SearchPalette& pal, Rect bar) {
    paint().line({bar.x0, bar.y0 + 0.5f}, {bar.x1, bar.y0 + 0.5f}, pal.divider, 1);
    float cy = bar.center().y;
    size_t count = app.content_mode ? app.listed_paths.size() : app.results.size();
    paint().text_left_middle({bar.x0 + 14, cy}, 12, pal.text_normal,
                             fmt::format("[{}] 共匹配 {} 个文件{}", scope_label(app.scope), count,
                                         app.partial ? "（结果已截断，请细化关键词）" : ""));
    std::string right;
    if (app.indexing) {
        right = fmt::format("正在建立索引… 已扫描 {} 项", app.progress_count);
    } else if (app.searching) {
        right = "检索中…";
    } else {
        right = fmt::format("{} · 索引 {} 项 · 用时 {} ms",
                            app.content_mode ? "内容检索" : "文件名检索", app.index_count,
                            app.last_search_ms);
    }
    paint().text_right_middle({bar.x1 - 14, cy}, 11, pal.text_weak, right);
    if (app.status)
        paint().text_centered(bar.center(), 11, pal.notice, *app.status);
}

}  // namespace doz::search
