// The search window's body: its parts laid out from the top down, the scope panel over
// them.

#include "ui/search_views.hpp"

#include <imgui.h>

#include <algorithm>

#include "ui/category_row.hpp"
#include "ui/result_table.hpp"
#include "ui/scope_popup.hpp"
#include "ui/status_bar.hpp"
#include "ui/top_bar.hpp"

namespace doz::search {

using dgui::Rect;

// The adjacent literals join into one static string, so the pointer stays good for the whole run.
const char* search_window_texts() {
    return "文件检索桌面此电脑可移动文件名内容名称路径大小修改时间图片压缩包应用程序视频音频其他"
           "输入关键词快速查找本地文件，支持系统通配符 ? 和 *，例如：我的工作计划"
           "输入要查找的文件内容，支持字面量或正则；大文件与二进制默认跳过"
           "正在建立文件索引…已扫描项，索引就绪后结果会自动刷新正在检索…按 Esc 可取消本次检索"
           "没有找到匹配的文件试试更短的关键词、去掉通配符，或切换检索范围与分类"
           "输入关键词开始检索支持 * ? 通配符、空格 AND，以及 ext: path: regex: 前缀"
           "[] 共匹配个文件（结果已截断，请细化关键词）正在建立索引… 检索中… · 索引用时"
           "内容检索第行列命中〖〗打开所在文件夹复制文件名完整路径目录选择文件夹…"
           "检索范围已更新，正在重建索引已复制路径阶段跳过不可读目录索引就绪：无法保存检索范围：";
}

std::vector<SearchAction> draw_main_window(SearchView view, HitIcons& icons,
                                           const SearchPalette& pal, Rect area) {
    std::vector<SearchAction> out;
    ImGui::PushStyleColor(ImGuiCol_Text, pal.text_strong.to_u32());
    float y = area.y0 + 10;
    TopBar tb = draw_top_bar(view.input, view.rows, view.scope_panel, view.run, view.index, pal,
                             Rect{area.x0, y, area.x1, y + 56}, out);
    y += 56 + 4;
    draw_category_row(view.input, view.rows, pal, Rect{area.x0, y, area.x1, y + 66}, out);
    y += 66 + 4;
    // 30 is kept for the status bar. With an area from 0 to 700 the table starts at 140 and gets
    // 530; the floor of 80 keeps its height positive in a low area, where the status bar then
    // lands past the bottom edge.
    float h = std::max(area.y1 - y - 30, 80.0f);
    draw_result_table(view.rows, view.input, view.run, view.index, icons, pal,
                      Rect{area.x0, y, area.x1, y + h}, out);
    // Cleared after the table is drawn, so a scroll request set earlier lasts one frame.
    view.rows.scroll_to_selected = false;
    y += h;
    draw_status_bar(view.input, view.rows, view.run, view.index, pal,
                    Rect{area.x0, y, area.x1, y + 30});
    ImGui::PopStyleColor();
    // Tested after the top bar has run, so a click on the chip opens or closes the panel in this
    // same frame.
    if (view.scope_panel.open)
        draw_scope_popup(view.scope_panel, view.input, view.rows, pal, tb.chip, out);
    return out;
}

}  // namespace doz::search
