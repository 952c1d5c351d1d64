/*
 * Picks one title and subtitle from the query, the run and the index, then paints them as two
 * centred lines around the middle of the body.
 */
#include "ui/empty_state.hpp"

#include <fmt/format.h>

#include <string>

#include "doz/utf8.hpp"
#include "ui/view_paint.hpp"

namespace doz::search {

using namespace draw;

void draw_empty_state(const QueryInput& input, const SearchRun& run, const IndexState& index,
                      const SearchPalette& pal, Rect body) {
    Vec2 c = body.center();
    const char *title, *sub;
    std::string subtitle;
    // Indexing is told only while the query is blank; once something is typed, the search's own
    // state decides the text.
    if (index.indexing && doz::is_blank(input.query)) {
        title = "正在建立文件索引…";
        subtitle = fmt::format("已扫描 {} 项，索引就绪后结果会自动刷新", index.progress_count);
    } else if (!doz::is_blank(input.query) && run.searching) {
        title = "正在检索…";
        subtitle = "按 Esc 可取消本次检索";
    } else if (!doz::is_blank(input.query)) {
        title = "没有找到匹配的文件";
        subtitle = "试试更短的关键词、去掉通配符，或切换检索范围与分类";
    } else {
        title = "输入关键词开始检索";
        subtitle = "支持 * ? 通配符、空格 AND，以及 ext: path: regex: 前缀";
    }
    // Points into subtitle's buffer, so it is taken after the last assignment and subtitle has to
    // outlive the paint call.
    sub = subtitle.c_str();
    paint().text_centered({c.x, c.y - 12}, 15, pal.text_normal, title);
    paint().text_centered({c.x, c.y + 14}, 12, pal.text_weak, sub);
}

}  // namespace doz::search
