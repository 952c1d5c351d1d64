/*
 * Puts the panel's situation into words and turns clicks on the footer's buttons into queued
 * actions. empty_texts and footer_status read the model and choose the wording; draw_empty_state
 * and draw_footer paint it relative to v.panel_rect. Clicks land in v.panel.pending_actions and
 * are not carried out here, and while v.input_blocked is set the buttons are still drawn but queue
 * nothing. resize_cursor stands apart and touches nothing but the frame's pointer shape. The fixed
 * wording is repeated in footer_texts, so the two have to change together.
 */
#include "ui/view/footer.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/panel_open.hpp"
#include "dad/category.hpp"
#include "dad/order.hpp"
#include "dgui/fonts.hpp"
#include "dgui/layer.hpp"
#include "dgui/painter.hpp"
#include "ui/view/menus.hpp"
#include "ui/view/paint_text.hpp"
#include "ui/view/view_helpers.hpp"

namespace doz::box {

namespace {

// Draws a footer button and returns its primary click; `double_click` is set when the
// click ends a double click.
bool footer_button(dgui::DrawListPainter& dl, const char* id, const dgui::Rect& r,
                   std::string_view label, const BoxPalette& pal, bool* double_click) {
    dl.rect_filled(r, 5, box_color(pal.background_alt));
    dl.rect(r, 5, box_color(pal.border), 1.0f);
    paint_text_centred(dl, label, r, 11.0f, box_color(pal.text));
    ImGui::SetCursorScreenPos(iv(r.x0, r.y0));
    const bool clicked = ImGui::InvisibleButton(id, iv(r.width(), r.height()));
    if (double_click) {
        // The toolkit sees the double click on the press; the click counts on the release.
        ImGuiStorage* st = ImGui::GetStateStorage();
        // The flag lives in the window's storage under the button's own ID, because it has to
        // survive the frames between the second press and its release.
        const ImGuiID key = ImGui::GetItemID();
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
            st->SetBool(key, true);
        *double_click = clicked && st->GetBool(key, false);
        // Clearing waits until after the flag was read. A press released outside the button gives
        // no click, but the mouse is then up, so the flag cannot leak into a later single click.
        if (clicked || !ImGui::IsMouseDown(ImGuiMouseButton_Left))
            st->SetBool(key, false);
    }
    return clicked;
}

}  // namespace

// The first matching case wins: a file drag beats a search, and a search beats the page. An empty
// search result on the desktop page therefore speaks of the search, not of an empty desktop.
EmptyTexts empty_texts(const ItemModel& m, bool files_over) {
    if (files_over)
        return {"松手即可收纳到盒子", "文件会移入收纳库；拖到分类标签可指定分类"};
    if (!blank(m.search))
        return {"没有匹配的文件", "试试更短的关键词，或清空搜索"};
    if (m.page.kind == Page::Kind::Desktop)
        return {"桌面上没有项目", "新放到桌面的文件会显示在这里，拖进来即可收纳"};
    if (m.page.kind == Page::Kind::All && m.library_items->empty())
        return {"收纳库还是空的", "切到「桌面」把文件拖进来，或用 ⋯ 菜单的「自动收纳桌面」"};
    // Also reached on the All page when the library has items but none of them is visible.
    return {"这个分类下暂时没有文件", "把文件拖进来，或拖到其它分类标签上"};
}

// A drag hides the selection count, and a selection hides the page summary. The summary is built
// from m.visible, so it follows the search and the page.
std::string footer_status(const ItemModel& m, bool files_over) {
    if (files_over)
        return "松手收纳到盒子 · 拖到分类标签可指定分类";
    if (!m.selection.empty())
        return fmt::format("已选中 {} 项", m.selection.size());
    std::string label;
    if (!blank(m.search)) {
        label = "搜索结果";
    } else {
        switch (m.page.kind) {
            case Page::Kind::Desktop:
                label = "桌面";
                break;
            case Page::Kind::All:
                label = "全部";
                break;
            case Page::Kind::Recent:
                label = "最近 7 天";
                break;
            case Page::Kind::Category:
                // A page whose category is no longer in the config shows its raw key instead of a
                // label.
                if (auto c = dad::find_category(m.config().categories, m.page.key))
                    label = c->label;
                else
                    label = m.page.key;
                break;
        }
    }
    size_t count = 0;
    uint64_t bytes = 0;
    // Children of expanded folders have a depth above 0 and are left out, so expanding a folder
    // does not change the numbers. A folder counts as an item but adds no bytes: one folder and
    // files of 1000 and 500 bytes give 3 items and 1500 bytes.
    for (const auto& row : m.visible) {
        if (row.depth != 0)
            continue;
        ++count;
        if (!row.entry->is_dir)
            bytes += row.entry->size;
    }
    return fmt::format("{} · {} 项 · {}", label, count, dad::human_size(bytes));
}

void draw_empty_state(PanelView& v) {
    dgui::DrawListPainter dl(ImGui::GetWindowDrawList());
    const BoxPalette& pal = *v.palette;
    const dgui::Rect& P = v.panel_rect;
    const EmptyTexts t = empty_texts(v.model, v.files_over);
    const float cx = (P.x0 + P.x1) / 2;
    // The middle of the area between 132 below the panel's top and 32 above its bottom. For a
    // panel from 0 to 500 that is (132 + 468) / 2 = 300, with the title at 289 and the hint at
    // 311.
    const float ym = ((P.y0 + 132) + (P.y1 - 32)) / 2;
    auto centred = [&](const char* s, float y, float em, const Rgba8& c) {
        dl.text_centered({cx, y}, em, box_color(c), s);
    };
    centred(t.title, ym - 11, 13.0f, pal.text);
    centred(t.hint, ym + 11, 11.0f, pal.text_faint);
    // This is the viewport list_layout would cut from the same area, and the list of row
    // rectangles is empty because no rows are drawn.
    empty_area_menu(v, {P.x0 + 4, P.y0 + 135, P.x1 - 4, P.y1 - 35}, {});
}

void draw_footer(PanelView& v) {
    dgui::DrawListPainter dl(ImGui::GetWindowDrawList());
    const BoxPalette& pal = *v.palette;
    const dgui::Rect& P = v.panel_rect;
    const float R = P.x1, B = P.y1;
    const std::string status = footer_status(v.model, v.files_over);
    dl.text_left_middle({P.x0 + 14, B - 16}, 11.0f, box_color(v.files_over ? pal.accent : pal.text),
                        status);

    bool dbl = false;
    // The button call stands first in the condition so that it is drawn even when input is
    // blocked. A double click queues two actions: the copy on its first release, the open on its
    // second.
    if (footer_button(dl, "##library", {R - 70, B - 28, R - 12, B - 4}, "收纳", pal, &dbl) &&
        !v.input_blocked) {
        if (dbl)
            v.panel.pending_actions.push_back(act::OpenLibrary{});
        else
            v.panel.pending_actions.push_back(act::CopyLibraryPath{});
    }
    // Asks about the last submitted item, so it has to stay before the next footer_button call.
    if (ImGui::IsItemHovered())
        dgui::tooltip_wrapped("单击复制收纳库路径，双击打开");
    if (footer_button(dl, "##reclassify", {R - 152, B - 28, R - 76, B - 4}, "重新分类", pal,
                      nullptr) &&
        !v.input_blocked)
        v.panel.pending_actions.push_back(act::ReclassifyAll{});

    const auto& overrides = v.model.org.config.overrides;
    // The count gives way to a selection. It ends at R - 162, ten pixels left of the reclassify
    // button.
    if (!overrides.empty() && v.model.selection.empty()) {
        const std::string s = fmt::format("手动分类 {} 项", overrides.size());
        dl.text_right_middle({R - 162, B - 16}, 10.0f, box_color(pal.text_faint), s);
    }
}

// Overwrites f.cursor only when the pointer is on an edge; otherwise a shape set earlier, such as
// the hand from item_menu, stays.
void resize_cursor(PanelView& v, PanelFrame& f) {
    if (!v.pointer)
        return;
    const auto edge = panel_edge_hit(v.panel_rect, v.pointer->x, v.pointer->y);
    if (!edge)
        return;
    switch (*edge) {
        case ResizeEdge::Top:
        case ResizeEdge::Bottom:
            f.cursor = dgui::PointerShape::resize_ns;
            break;
        case ResizeEdge::Left:
        case ResizeEdge::Right:
            f.cursor = dgui::PointerShape::resize_ew;
            break;
        case ResizeEdge::TopRight:
        case ResizeEdge::BottomLeft:
            f.cursor = dgui::PointerShape::resize_nesw;
            break;
        case ResizeEdge::TopLeft:
        case ResizeEdge::BottomRight:
            f.cursor = dgui::PointerShape::resize_nwse;
            break;
    }
}

// Category labels come from the config and are not part of this string; digits and size units
// stand in for the formatted numbers.
std::string footer_texts() {
    return "松手即可收纳到盒子 文件会移入收纳库；拖到分类标签可指定分类 没有匹配的文件 "
           "试试更短的关键词，或清空搜索 桌面上没有项目 "
           "新放到桌面的文件会显示在这里，拖进来即可收纳 "
           "收纳库还是空的 切到「桌面」把文件拖进来，或用 ⋯ 菜单的「自动收纳桌面」 "
           "这个分类下暂时没有文件 把文件拖进来，或拖到其它分类标签上 "
           "松手收纳到盒子 · 拖到分类标签可指定分类 已选中 项 搜索结果 桌面 全部 最近 7 天 "
           "收纳 单击复制收纳库路径，双击打开 重新分类 手动分类 0123456789 KBMGB…";
}

}  // namespace doz::box
