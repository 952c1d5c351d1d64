/*
 * Draws the expanded panel in a fixed order: tab bar, separator, footer, media card, the current
 * tab's body and the grip. Clicks are only appended to the action list, so a tab chosen in the bar
 * does not change the body drawn later in the same call. The text, hover and notice helpers are
 * shared with the tab bodies. The frame also supplies the body rectangle and the text list for the
 * font bake, which must follow the layout and the wording used on screen.
 */
#include "ui/panel/panel_frame.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "dgui/fonts.hpp"
#include "dgui/layer.hpp"
#include "records/schedule.hpp"

namespace doz::dozada {

void text_at(PanelUi& ui, Vec2 p, float em, Color c, std::string_view text) {
    DrawListPainter(ui.draw_list).text_at(p, em, c, text);
}

void text_centered(PanelUi& ui, Vec2 c, float em, Color color, std::string_view text) {
    DrawListPainter(ui.draw_list).text_centered(c, em, color, text);
}

void text_right_middle(PanelUi& ui, Vec2 p, float em, Color c, std::string_view text) {
    DrawListPainter(ui.draw_list).text_right_middle(p, em, c, text);
}

void text_left_middle(PanelUi& ui, Vec2 p, float em, Color c, std::string_view text) {
    DrawListPainter(ui.draw_list).text_left_middle(p, em, c, text);
}

void draw_empty_state(PanelUi& ui, Rect area, const DozadaPalette& pal, std::string_view title,
                      std::string_view subtitle) {
    if (area.height() < 40)
        return;
    const Vec2 c = area.center();
    text_centered(ui, {c.x, c.y - 9}, 12, pal.text_dim, title);
    text_centered(ui, {c.x, c.y + 11}, 10, pal.text_faint, subtitle);
}

float draw_notice_line(PanelUi& ui, Rect area, const DozadaPalette& pal, std::string_view text) {
    constexpr float kHeight = 20;
    // Leaves 4 on each side of the text, matching the left offset used when drawing it.
    const float width = area.width() - 8;
    const std::string fitted = ellipsize_to_width(text, 10, width);
    text_left_middle(ui, {area.x0 + 4, area.y0 + kHeight / 2}, 10, pal.danger, fitted);
    // The hover area and its tooltip exist only when the text was actually cut. The height
    // returned is the same either way, so the rows below don't shift.
    if (fitted != text)
        hover_tooltip_b(dgui::allocate({area.x0, area.y0, area.x1, area.y0 + kHeight},
                                       "record-notice", 0, dgui::Sense::hover),
                        text);
    return kHeight;
}

bool pointer_over(PanelUi& ui, Rect r) {
    // The flag keeps the hover while a button inside the row is held down. An invalid mouse
    // position, such as when no mouse is available, counts as not over.
    if (!ImGui::IsMousePosValid() ||
        !ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
        return false;
    const ImVec2 m = ImGui::GetIO().MousePos;
    const ImVec2 cmin = ui.draw_list->GetClipRectMin(), cmax = ui.draw_list->GetClipRectMax();
    // The clip test matters for rows scrolled partly out of view: with a clip bottom of 300 and a
    // row from 290 to 314, a pointer at 305 is inside the row but is rejected.
    return r.contains({m.x, m.y}) && m.x >= cmin.x && m.x < cmax.x && m.y >= cmin.y && m.y < cmax.y;
}

void fill_row_hover(PanelUi& ui, Rect row, const DozadaPalette& pal) {
    ui.painter.rect_filled(row.inset(0, 1, 0, 1), 8, with_alpha(pal.surface, 0.7f));
}

// Labels, hints and source names come from the functions that supply them, so they follow changes
// there. The long literal is a hand-kept copy of other wording: new characters shown by the tabs
// must be added to it, or this list won't cover them.
std::string panel_fixed_texts() {
    std::string t;
    for (PanelTab tab : kPanelTabs) {
        t += panel_tab_label(tab);
        t += panel_tab_hint(tab);
    }
    for (InboxSource s : kInboxStatusOrder) {
        t += inbox_source_display_name(s);
        t += inbox_source_hint(s);
    }
    t += "0123456789:·×/ 添加任务，回车确认新任务09:00 单次；09:00-18:00 表示区间（配合右侧间隔）"
         "不重复每天工作日每周15分30分1时2时单次每时分每半小时提醒一次，例如工作日 09:00-18:00 每 "
         "30 "
         "分钟把今天的任务导出为 Markdown今天还没有任务在上方输入内容后回车"
         "搜索剪贴板历史清空未固定的条目图片存入zur（复制一份，剪贴板保留）没有匹配的条目换个关键词"
         "试试"
         "剪贴板是空的复制文本或图片后会出现在这里"
         "全部已读清空未接入接入中已接入尚未收到信号错误：个渠道未接入没有新消息提醒"
         "开启的渠道（QQ / 微信 / 邮箱 / 系统通知…）会汇总到这里刚刚分钟前小时前天前";
    return t;
}

// The 46 is the media card's height and the 8 the gap below it. A panel from y 0 to 300 gives a
// body from 42 to 270, or from 96 to 270 with media. A very low panel gives a negative height,
// which the caller has to check for.
Rect panel_body_rect(Rect panel, bool has_media) {
    Rect body{panel.x0 + 14, panel.y0 + 42, panel.x1 - 14, panel.y1 - 30};
    if (has_media)
        body.y0 += 46 + 8;
    return body;
}

namespace {

// The number shown beside a tab's label: today's unfinished tasks, unread messages or all pushed
// cards. It is recounted on each call, and 0 leaves the label without a number.
uint64_t tab_count(const PanelView& view, PanelTab tab) {
    switch (tab) {
        case PanelTab::Tasks: {
            uint64_t n = 0;
            for (const Task* t : tasks_of_day(view.stored.tasks.file.tasks, view.reminders.today))
                n += t->done ? 0 : 1;
            return n;
        }
        case PanelTab::Inbox: {
            return uint64_t(std::count_if(view.messages.inbox.messages.begin(),
                                          view.messages.inbox.messages.end(),
                                          [](const InboxMessage& m) { return !m.read; }));
        }
        case PanelTab::Live:
            return view.live.push_cards.size();
        default:
            return 0;
    }
}

void draw_tab_bar(PanelUi& ui, Rect panel, const PanelView& view, const DozadaPalette& pal,
                  PanelActions& actions) {
    const float w = panel.width();
    // Each slot is placed by the tab's enum value, not its position in kPanelTabs, so the values
    // have to run from 0 to 5 to fit the six slots. At a width of 420 a slot is 70 wide, and value
    // 2 spans 140 to 210 from the left edge.
    const float tab_w = w / 6;
    const float top = panel.y0 + 2, bottom = panel.y0 + 36;
    for (PanelTab tab : kPanelTabs) {
        const int i = int(tab);
        const Rect r{panel.x0 + tab_w * float(i), top, panel.x0 + tab_w * float(i + 1), bottom};
        dgui::Response resp = ui.allocate(r);
        const bool current = tab == view.window.tab;
        if (resp.hovered && !current)
            ui.painter.rect_filled(r.inset(6, 5, 6, 5), 7, pal.surface);
        const uint64_t count = tab_count(view, tab);
        std::string label(panel_tab_label(tab));
        // Larger counts stay at 99, so 120 unread messages show as 99 and the label keeps a
        // bounded width.
        if (count > 0)
            label = fmt::format("{} {}", label, std::min<uint64_t>(count, 99));
        const Color ink = current ? pal.accent : resp.hovered ? pal.text : pal.text_dim;
        text_centered(ui, r.center(), 12, ink, label);
        if (current) {
            // The underline is 34 % of a slot, about 24 at a panel width of 420, and stops growing
            // at 34 once the panel is 600 wide.
            const float uw = std::min(0.34f * w / 6, 34.0f);
            const float cx = r.center().x;
            if (uw > 0 && bottom - top > 0)
                ui.painter.rect_filled({cx - uw * 0.5f, bottom - 4, cx + uw * 0.5f, bottom - 2}, 1,
                                       pal.accent);
        }
        if (resp.clicked)
            actions.push_back(action::SelectTab{tab});
    }
}

void draw_grip(PanelUi& ui, Rect panel, const DozadaPalette& pal) {
    for (float d : {8.0f, 11.0f, 14.0f}) {
        const Vec2 c{panel.x1 - d, panel.y1 - d};
        ui.painter.line({c.x - 2.5f, c.y + 2.5f}, {c.x + 2.5f, c.y - 2.5f}, pal.text_faint, 1);
    }
}

}  // namespace

void draw_dozada_panel(PanelUi& ui, Rect panel, PanelView& view, const DozadaPalette& pal,
                       PanelActions& actions) {
    // The panel's tooltips are drawn in its palette, not the toolkit's light one.
    dgui::set_tooltip_colors({pal.text, pal.surface, pal.outline});
    draw_tab_bar(ui, panel, view, pal, actions);
    ui.painter.line({panel.x0 + 12, panel.y0 + 36}, {panel.x1 - 12, panel.y0 + 36}, pal.divider, 1);

    const float footer_y = panel.y1 - 13;
    // A status message replaces the tab's hint on the left; the dispatch result on the right is
    // drawn independently of both.
    if (view.status.text)
        text_left_middle(ui, {panel.x0 + 16, footer_y}, 10.5f, pal.accent, *view.status.text);
    else
        text_left_middle(ui, {panel.x0 + 16, footer_y}, 10.5f, pal.text_faint,
                         panel_tab_hint(view.window.tab));
    if (view.dispatch.result)
        text_right_middle(ui, {panel.x1 - 16, footer_y}, 10, pal.text_faint, *view.dispatch.result);

    // The body without media is computed first because the card takes its top 46; the body is then
    // recomputed to start below the card.
    Rect body = panel_body_rect(panel, false);
    if (view.live.now_playing) {
        draw_media_card(ui, {body.x0, body.y0, body.x1, body.y0 + 46}, pal, view.live,
                        view.facts.media_position, actions);
        body = panel_body_rect(panel, true);
    }
    // With no usable height the tab body is skipped, and so is the grip, which is drawn after it.
    if (body.height() <= 8)
        return;

    switch (view.window.tab) {
        case PanelTab::Clip:
            draw_clip_tab(ui, body, pal, view.clip_tab, view.stored.clips, view.facts.clip_notice,
                          actions);
            break;
        case PanelTab::Inbox:
            draw_inbox_tab(ui, body, pal, view.messages, actions);
            break;
        case PanelTab::Perf:
            draw_perf_tab(ui, body, pal, view.perf, view.stored.config.metrics, view.facts,
                          actions);
            break;
        case PanelTab::Live:
            draw_live_tab(ui, body, pal, view.live, actions);
            break;
        case PanelTab::Search:
            draw_search_tab(ui, body, pal, view.search, view.facts.search_outcome_current, actions);
            break;
        // Tasks has no case of its own and is drawn here, as is any value not listed above.
        default:
            draw_tasks_tab(ui, body, pal, view.reminders_tab, view.stored.tasks,
                           view.reminders.today, view.facts, actions);
            break;
    }
    // Drawn after the body so that its strokes lie over the tab's content.
    draw_grip(ui, panel, pal);
}

}  // namespace doz::dozada
