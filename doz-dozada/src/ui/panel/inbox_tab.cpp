/*
 * Draws the messages tab: a header with status pills and two buttons, and below it the scrolled
 * messages. The buttons are placed first because their left edge limits the room for the pills.
 * Row heights are measured ahead from the same two line heights that draw_message lays its texts
 * out by, so a change to one needs the other. Presses are queued as actions, and the texts and
 * colours come from stateless helpers.
 */
#include "ui/panel/inbox_tab.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "dgui/fonts.hpp"
#include "relative_time.hpp"
#include "ui/panel/panel_tabs.hpp"
#include "ui/widgets/shapes.hpp"

namespace doz::dozada {

std::string source_status_text(const InboxSourceStatus& status) {
    using Tag = SourceState::Tag;
    switch (status.state.tag) {
        case Tag::off:
            return "未接入";
        case Tag::starting:
            return "接入中";
        case Tag::connected:
            // A source that is connected but has never sent a signal says so, which tells it apart
            // from one that went quiet some time ago.
            return status.last_signal_at
                       ? fmt::format("已接入 · {}", relative_time(*status.last_signal_at))
                       : std::string("已接入 · 尚未收到信号");
        case Tag::failed:
            return fmt::format("错误：{}", status.state.text);
        default:
            // States without a wording of their own here show the text they carry.
            return status.state.text;
    }
}

std::string source_tooltip(const InboxSourceStatus& status) {
    return fmt::format("{} · {}\n{}", inbox_source_display_name(status.source),
                       source_status_text(status), status.hint);
}

dgui::Color source_dot_color(InboxSource source) {
    // The enum's value is the index, so the order of the entries has to follow the enum. Values
    // past the table share the last entry: 7 reads index 4.
    static constexpr uint32_t kDots[] = {0x2B7DE9, 0x189A4A, 0x1E8ED8, 0xE08A1E, 0x6E6E7A};
    return dgui::Color::hex(kDots[std::min<size_t>(size_t(source), 4)]);
}

std::string message_source_name(const InboxMessage& m) {
    // Only system messages look at extra; with an empty one they fall back to the source's display
    // name like the rest.
    if (m.source == InboxSource::system && !m.extra.empty())
        return m.extra;
    return std::string(inbox_source_display_name(m.source));
}

namespace {
// Height of the small lines, used for both the name line and the body; the floor of 12 holds where
// the font measures less.
float line_a() {
    return std::max(dgui::measure_text("Ag", 9.5f).y, 12.0f);
}
float line_b() {
    return std::max(dgui::measure_text("Ag", 12).y, 15.0f);
}
}  // namespace

float inbox_row_height(const InboxMessage& m) {
    const float a = line_a(), b = line_b();
    // With the line heights at their floors of 12 and 15, a message without a body comes to 35 and
    // is raised to 40, while one with a body takes 47. The text starts 3 points down, so 5 of the
    // 8 stay free below the body.
    return std::max(8 + a + b + (m.body.empty() ? 0 : a), 40.0f);
}

namespace {

void draw_pills(PanelUi& ui, Rect b, const DozadaPalette& pal, const Inbox& inbox,
                float buttons_left) {
    const float cy = b.y0 + 11;
    float x = b.x0;
    // Once a pill does not fit, no later one is tried, but the loop goes on so that hidden sources
    // still enter the count.
    bool room = true;
    int not_connected = 0;
    for (const InboxSourceStatus& st : inbox.statuses) {
        using Tag = SourceState::Tag;
        // A source that is still starting is not counted; one that is off or failed is.
        if (st.state.tag != Tag::starting && st.state.tag != Tag::connected)
            ++not_connected;
        // Pills are 29 wide and start every 37 points, ending at least 6 before the buttons. From
        // b.x0 = 0 with buttons_left = 200, five fit, the last ending at 177; a sixth would end at
        // 214, past 194.
        if (room && x + 29 > buttons_left - 6)
            room = false;
        if (!room)
            continue;
        const Rect pill{x, b.y0, x + 29, b.y0 + 22};
        dgui::Response r = dgui::allocate(pill, inbox_source_key(st.source), dgui::Sense::hover);
        if (r.hovered)
            ui.painter.rect_filled(pill, 6, pal.surface);
        const Vec2 dot{x + 6, cy};
        // Only a connected source gets a filled dot in its own colour. Off and starting show a
        // faint ring, and whatever is left, a failure included, a ring in the warning colour.
        if (st.state.tag == Tag::connected)
            ui.painter.circle_filled(dot, 3, source_dot_color(st.source));
        else if (st.state.tag == Tag::off || st.state.tag == Tag::starting)
            ui.painter.circle(dot, 2.6f, pal.text_faint, 1.1f);
        else
            ui.painter.circle(dot, 2.6f, pal.warn, 1.1f);
        // The last colour matches what lies behind the icon: the hover fill when there is one,
        // else the background.
        paint_icon(ui.painter, x + 17, cy, 13.5f, icon_for_source(st.source),
                   st.state.tag == Tag::connected ? pal.text_dim : pal.text_faint, 1.1f,
                   r.hovered ? pal.surface : pal.bg);
        hover_tooltip_a(r, source_tooltip(st));
        x += 37;
    }
    if (not_connected > 0) {
        // Whole or not at all: a cut count would read as a different one.
        const std::string text = fmt::format("{} 个渠道未接入", not_connected);
        // x now stands where the next pill would start. With x = 111 and buttons_left = 200 the
        // text has to be narrower than 75 points to be shown.
        if (buttons_left - 8 > x + 6 + dgui::measure_text(text, 9.5f).x)
            text_right_middle(ui, {buttons_left - 10, cy}, 9.5f, pal.warn, text);
    }
}

void draw_message(PanelUi& ui, Rect b, const InboxMessage& m, float t, float h,
                  const DozadaPalette& pal, PanelActions& actions) {
    const float a = line_a(), lb = line_b();
    const Rect row{b.x0, t, b.x1, t + h};
    const bool hovered = pointer_over(ui, row);
    if (hovered)
        fill_row_hover(ui, row, pal);
    if (!m.read)
        ui.painter.circle_filled({b.x0 + 4, t + 3 + a / 2}, 2, pal.accent);
    text_at(ui, {b.x0 + 12, t + 3}, 9.5f, pal.text_faint, message_source_name(m));
    text_right_middle(ui, {b.x1 - 8, t + 3 + a / 2}, 9.5f, pal.text_faint, relative_time(m.at));
    // Title and body start 12 points in and end 26 before the right edge, clear of the delete
    // button, which begins 23 before it.
    const float w = b.width() - 38;
    text_at(ui, {b.x0 + 12, t + 3 + a}, 12, m.read ? pal.text_dim : pal.text,
            ellipsize_to_width(m.title, 12, w));
    if (!m.body.empty())
        text_at(ui, {b.x0 + 12, t + 3 + a + lb}, 9.5f, pal.text_faint,
                ellipsize_to_width(m.body, 9.5f, w));
    if (hovered &&
        draw_delete_button(ui, {b.x1 - 23, row.y1 - 22, b.x1 - 5, row.y1 - 4}, pal, 13, 1.5f)
            .clicked)
        actions.push_back(action::DismissMessage{m.id});
    // The area stops 30 points before the right edge, left of the delete button, so dismissing a
    // message does not also open it.
    dgui::Response click =
        dgui::allocate({b.x0, t, b.x1 - 30, row.y1}, "inbox-row", int(m.id), dgui::Sense::click);
    if (click.hovered)
        dgui::set_hand_cursor();
    if (click.clicked)
        actions.push_back(action::OpenMessageSource{m.source, m.id});
}

}  // namespace

void draw_inbox_tab(PanelUi& ui, Rect b, const DozadaPalette& pal, MessagesTab& messages,
                    PanelActions& actions) {
    // Each width is the label plus 9 points on either side, with a minimum for fonts that measure
    // narrow.
    const float clear_w = std::max(dgui::measure_text("清空", 10).x + 18, 42.0f);
    const float read_w = std::max(dgui::measure_text("全部已读", 10).x + 18, 56.0f);
    const Rect clear{b.x1 - clear_w, b.y0, b.x1, b.y0 + 22};
    const Rect read{clear.x0 - 4 - read_w, b.y0, clear.x0 - 4, b.y0 + 22};
    // Both presses are only queued, so the list below still shows the messages as they were before
    // the press.
    if (text_button(ui, read, pal, "全部已读").clicked)
        actions.push_back(action::MarkAllRead{});
    if (text_button(ui, clear, pal, "清空").clicked)
        actions.push_back(action::ClearInbox{});
    draw_pills(ui, b, pal, messages.inbox, read.x0);
    ui.painter.line({b.x0, b.y0 + 27}, {b.x1, b.y0 + 27}, pal.divider, 1);

    std::vector<InboxMessage> rows;
    rows.assign(messages.inbox.messages.begin(), messages.inbox.messages.end());
    const Rect viewport{b.x0, b.y0 + 34, b.x1, b.y1};
    if (rows.empty()) {
        draw_empty_state(ui, viewport, pal, "没有新消息提醒",
                         "开启的渠道（QQ / 微信 / 邮箱 / 系统通知…）会汇总到这里");
        return;
    }
    std::vector<float> heights;
    for (const InboxMessage& m : rows)
        heights.push_back(inbox_row_height(m));
    // The callback finds message and height under one index, so both vectors have to keep the
    // inbox's order.
    draw_scrolled_rows(ui, viewport, pal, heights, 0, messages.scroll,
                       [&](size_t i, float top, float) {
                           draw_message(ui, b, rows[i], top, heights[i], pal, actions);
                       });
}

}  // namespace doz::dozada
