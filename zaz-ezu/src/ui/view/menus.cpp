/*
 * Opens, paints and answers the panel's one popup menu, which lives in `v.panel.menu`. A right
 * click on free list space fills that state; each frame the painter lays out its lines, clips them
 * to the scrolled area and takes the click or slider drag. A slider drag writes straight to the
 * config and asks for a save, while a chosen entry closes the menu and leaves its action in
 * `pending_actions`. The wheel is handled last, because its limit needs the end of the lines found
 * while painting.
 */
#include "ui/view/menus.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/menus.hpp"
#include "dgui/fonts.hpp"
#include "dgui/layer.hpp"
#include "dgui/response.hpp"
#include "ui/view/paint_text.hpp"
#include "ui/view/view_helpers.hpp"

namespace doz::box {

float menu_width(const std::vector<MenuEntry>& entries, float min_width) {
    // Measures at em 11.5, the size draw_menu_popup paints labels with, so the width fits what is
    // drawn.
    return menu_width(entries, min_width,
                      [](std::string_view s) { return dgui::measure_text(s, 11.5f).x; });
}

void empty_area_menu(PanelView& v, const dgui::Rect& area,
                     const std::vector<dgui::Rect>& item_rects) {
    if (v.input_blocked || !v.pointer)
        return;
    const float x = v.pointer->x, y = v.pointer->y;
    if (!contains_closed(area, {x, y}))
        return;
    // A click on an item belongs to that item's own response, so the selection stays as it is
    // here.
    for (const auto& r : item_rects)
        if (contains_closed(r, {x, y}))
            return;
    // Both branches act on the release of the button. When both buttons come up in one frame the
    // right one wins, and the menu opens.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
        v.model.selection.clear();
        OpenMenu m;
        m.entries = empty_area_items();
        m.x = x;
        m.y = y;
        m.width = 192;
        v.panel.menu.reset();
        v.panel.menu = std::move(m);
    } else if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
        v.model.selection.clear();
    }
}

void draw_menu_popup(PanelView& v, PanelFrame& f) {
    if (!v.panel.menu) {
        // Without this the rectangle of a closed menu would stay behind in the view.
        v.menu_rect.reset();
        return;
    }
    const BoxPalette& pal = *v.palette;
    // A copy, because the slider below writes into the live menu's entries while this loop reads
    // them.
    const std::vector<MenuEntry> entries = v.panel.menu->entries;
    const std::optional<std::string> title = v.panel.menu->title;
    const dgui::Rect& P = v.panel_rect;
    const float H = menu_height(entries, title.has_value(), P.height());
    const dgui::Rect M = menu_placement(*v.panel.menu, P, H);
    const float X = M.x0, Y = M.y0, W = M.width();
    v.menu_rect = M;
    dgui::DrawListPainter dl(ImGui::GetWindowDrawList());

    // Largest layer first: k = 3 reaches 4.5 past each side, 1.5 above and 7.5 below, so the
    // shadow falls mostly downwards.
    for (int k = 3; k >= 1; --k)
        dl.rect_filled({X - 1.5f * k, Y - 0.5f * k, X + W + 1.5f * k, Y + H + 2.5f * k},
                       10.0f + float(k), box_color(pal.shadow));
    dl.rect_filled(M, 9, box_color(pal.surface));
    dl.rect(M, 9, box_color(pal.border), 1.0f);
    // The lines begin below the title when there is one: 30 under the menu's top edge instead of
    // 4.
    float top = Y + 4;
    if (title) {
        paint_text_line(dl, *title, X + 12, Y + 14, W - 24, 10.5f, box_color(pal.text_faint));
        dl.line({X + 8, Y + 30}, {X + W - 8, Y + 30}, box_color(pal.divider), 1.0f);
        top = Y + 30;
    }
    const float bottom = Y + H - 4;
    // Keeps scrolled lines off the title and the rounded edge. The matching pop comes before both
    // ways out after the loop.
    dl.push_clip({X, top, X + W, bottom});
    std::optional<BoxAction> chosen;
    const std::vector<float> tops =
        menu_line_tops(entries, M, title.has_value(), v.panel.menu->scroll);
    // Where the lines end, for the wheel's limit.
    float y = top + 2 - v.panel.menu->scroll;
    // The frame's button, at the place of a press it saw: a click inside a slow frame still
    // sets the value where it was made.
    const bool down = v.primary_down;
    const std::optional<dgui::Vec2> held_at =
        v.primary_pressed_at ? v.primary_pressed_at : v.pointer;
    for (size_t i = 0; i < entries.size(); ++i) {
        const MenuEntry& e = entries[i];
        const float line_top = tops[i];
        if (e.separator) {
            dl.line({X + 10, line_top + 3}, {X + W - 10, line_top + 3}, box_color(pal.divider),
                    1.0f);
            y = line_top + 7;
            continue;
        }
        const dgui::Rect row{X + 4, line_top, X + W - 4, line_top + 24};
        const float cy = line_top + 12;
        // A line is 24 high with a gap of 1, a separator 7. This is set before the skip below, so
        // `y` is right even when the last line is out of view.
        y = line_top + 25;
        // Skips a line that ends at or above the clip or starts at or below it; such a line gets
        // no hit area either.
        if (!(y > top && row.y0 < bottom))
            continue;
        if (e.disabled && !e.tooltip.empty() && v.pointer && contains_closed(row, *v.pointer))
            dgui::tooltip_wrapped(e.tooltip);
        if (e.slider) {
            const dgui::Color faint = box_color(pal.text_faint);
            paint_text_line(dl, e.label, X + 16, cy, 50, 11.5f,
                            e.disabled ? faint : box_color(pal.text));
            // At least 1 long, since the press position is divided by it.
            const float tx0 = X + 70, tx1 = X + W - 18, len = std::max(tx1 - tx0, 1.0f);
            float val = *e.slider;
            if (e.disabled) {
                dl.rect_filled({tx0, cy - 1.5f, tx1, cy + 1.5f}, 1.5f, box_color(pal.border));
                dl.circle_filled({tx0 + val * len, cy}, 4.5f, faint);
                continue;
            }
            // The press zone is wider than the track, and the clamp turns its margins into the two
            // ends. In a menu 192 wide the track runs from X + 70 to X + 174: a press at X + 122
            // gives 52 / 104 = 0.5, one at X + 10 gives 0.
            if (down && held_at && held_at->x >= X + 4 && held_at->x <= X + W - 4 &&
                held_at->y >= cy - 11 && held_at->y <= cy + 11) {
                val = std::clamp((held_at->x - tx0) / len, 0.0f, 1.0f);
                const uint16_t a = acrylic_from_slider(val);
                // A press held still leaves the value alone and so does not move the time of the
                // save request.
                if (a != v.model.config().acrylic_alpha) {
                    v.model.config().acrylic_alpha = a;
                    v.timers.save_requested_at = v.port.steady_ms();
                    // `entries` is a copy, so the value also goes into the live menu for the next
                    // frame to read. The first slider entry takes it.
                    for (auto& m : v.panel.menu->entries)
                        if (m.slider) {
                            m.slider = val;
                            break;
                        }
                }
            }
            dl.rect_filled({tx0, cy - 1.5f, tx1, cy + 1.5f}, 1.5f, box_color(pal.border));
            dl.rect_filled({tx0, cy - 1.5f, tx0 + val * len, cy + 1.5f}, 1.5f,
                           box_color(pal.accent));
            dl.circle_filled({tx0 + val * len, cy}, 4.5f, box_color(pal.accent));
            continue;
        }
        // Headers, disabled lines and lines without an action get no hit area: a click on them
        // leaves the menu open.
        const bool interactive = !e.header && !e.disabled && e.action.has_value();
        dgui::Response r;
        if (interactive) {
            r = dgui::allocate(row, "doz-menu-entry", int(i), dgui::Sense::click);
            if (r.hovered)
                dl.rect_filled(row, 5, box_color(pal.hover));
        }
        dgui::Color label = box_color(pal.text_strong), icon = box_color(pal.text);
        if (e.header || e.disabled) {
            label = box_color(pal.text_faint);
            icon = box_color(scale_bytes(pal.text_faint, 0.7f));
        } else if (e.danger) {
            label = icon = box_color(pal.danger);
        }
        paint_glyph(dl, {X + 21 - 6.5f, cy - 6.5f, X + 21 + 6.5f, cy + 6.5f}, e.icon, icon);
        paint_text_line(dl, e.label, X + 34, cy, W - 60, 11.5f, label);
        if (e.ticked)
            paint_glyph(dl, {X + W - 25, cy - 6, X + W - 13, cy + 6}, MenuGlyph::Check,
                        box_color(e.disabled ? pal.text_faint : pal.accent));
        // Kept until the loop is done, so the remaining lines are still painted and the clip is
        // popped.
        if (r.clicked)
            chosen = e.action;
    }
    dl.pop_clip();
    if (chosen) {
        // `chosen` holds its own copy of the action, so it outlives the menu. The action is
        // queued, not run here.
        v.panel.menu.reset();
        v.panel.pending_actions.push_back(std::move(*chosen));
        return;
    }
    if (v.pointer && contains_closed(M, {v.pointer->x, v.pointer->y})) {
        const float dy = wheel_dy(f.input);
        if (std::abs(dy) > 0.01f) {
            const float s = v.panel.menu->scroll;
            // `y + s` is where the lines would end unscrolled, so the limit is what hangs below
            // `bottom`. With y = 400, s = 30 and bottom = 380 the scroll stops at 50; when the
            // lines fit it is 0. The new scroll shows in the next frame.
            v.panel.menu->scroll = std::min(std::max(0.0f, s - dy), std::max(0.0f, y + s - bottom));
        }
    }
}

// The empty-area labels come from their entry list; the other texts are written out by hand, so a
// new fixed label elsewhere has to be added here too.
std::string menu_texts() {
    std::string out;
    for (const auto& e : empty_area_items())
        out += e.label + " ";
    out +=
        "刷新 打开收纳库 自动收纳桌面 显示隐藏项目 隐藏系统隐藏项目 改为单击打开 改为双击打开 "
        "打开后自动收起 点击外部后收起 压克力背景 透明度 新建分类 平台设置 关于zur "
        "打开 打开文件夹 折叠 展开 新建子文件夹… 收纳到盒子 在资源管理器中显示 属性 "
        "复制完整路径 复制文件名 重命名… 已选中 项 复制全部路径 移入文件夹 移入「」 选择文件夹… "
        "放回桌面 归入「」 移动到分类 收纳到分类 清除手动分类 删除到回收站 删除选中 项到回收站 "
        "取消选择 打开桌面目录 0123456789 ";
    out += kNoBlurTip;
    return out;
}

}  // namespace doz::box
