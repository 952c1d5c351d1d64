/*
 * Draws the pushed cards as a scrolled list, each with a title, its time left and, where present,
 * a body, a progress bar and a button. card_height and draw_card go through these parts in the
 * same order with the same measures, so a part that is added or resized in one has to change in
 * the other too. Heights are known before any card is drawn, and one reading of the clock serves
 * the whole frame. Presses are queued as actions with the card's id.
 */
#include "ui/panel/live_tab.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <limits>

#include "dgui/fonts.hpp"
#include "dgui/text_widgets.hpp"
#include "doz/os/clock.hpp"
#include "ui/panel/panel_tabs.hpp"
#include "ui/widgets/shapes.hpp"

namespace doz::dozada {
namespace {

// The minimum also keeps the division in card_body_lines away from zero.
float row_height(float em, float at_least) {
    return std::max(dgui::measure_text("Ag", em).y, at_least);
}

}  // namespace

uint64_t card_secs_left(const PushCard& card, uint64_t now) {
    // The limit is tested before adding, since an unsigned sum would wrap to a small number and
    // make a long-lived card look expired. Created at 1000 with 300 seconds to live, a card has 60
    // left at 1240 and 0 from 1300 on.
    const uint64_t end = card.created_at > std::numeric_limits<uint64_t>::max() - card.ttl_secs
                             ? std::numeric_limits<uint64_t>::max()
                             : card.created_at + card.ttl_secs;
    return end > now ? end - now : 0;
}

std::string time_left_text(uint64_t secs) {
    // Minutes are rounded down: 59 stays in seconds, 60 and 119 both read as 1 minute.
    return secs < 60 ? fmt::format("{}秒", secs) : fmt::format("{}分", secs / 60);
}

std::string_view card_action_label(PushActionKind kind) {
    switch (kind) {
        case PushActionKind::open_folder:
            return "打开文件夹";
        case PushActionKind::show_panel:
            return "查看面板";
        default:
            return "打开链接";
    }
}

int card_body_lines(const PushCard& card, float width) {
    if (card.body.empty())
        return 0;
    const float b = row_height(10, 13);
    // The text has a margin of 10 on each side. With lines of 13, a height of 27 gives 2.08 and so
    // 2 lines, and 65 gives 5, cut to 3.
    const float h = dgui::measure_text_wrapped(card.body, 10, std::max(width - 20, 40.0f)).y;
    return std::clamp(int(std::lround(h / b)), 1, 3);
}

float card_height(const PushCard& card, float width) {
    const float a = row_height(12.5f, 16), b = row_height(10, 13);
    // At the minimum line heights of 16 and 13 a bare card is 32 high; a body of two lines adds
    // 29, the progress bar 17 and the button 25, which makes 103.
    float h = a + 16;
    if (const int n = card_body_lines(card, width))
        h += float(n) * b + 3;
    if (card.progress)
        h += 17;
    if (card.action)
        h += 25;
    return h;
}

namespace {

void draw_card(PanelUi& ui, const PushCard& card, Rect r, const DozadaPalette& pal, uint64_t now,
               PanelActions& actions) {
    const float x0 = r.x0, x1 = r.x1, t = r.y0, w = r.width();
    const float a = row_height(12.5f, 16), b = row_height(10, 13);
    ui.painter.rect_filled(r, 9, with_alpha(pal.surface, 0.6f));
    // The title ends 62 points before the right edge, leaving 30 for the time left, which is set
    // against the close button's side.
    text_at(ui, {x0 + 10, t + 8}, 12.5f, pal.text, ellipsize_to_width(card.title, 12.5f, w - 72));
    const float title_mid = t + 8 + a / 2;
    text_right_middle(ui, {x1 - 32, title_mid}, 9.5f, pal.text_faint,
                      time_left_text(card_secs_left(card, now)));

    // The close area is allocated on every card so the ids of the later buttons stay put
    // while the pointer comes and goes; it is shown only while the pointer is over the card.
    const bool over = ImGui::IsMousePosValid() &&
                      ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                      r.contains(dgui::from_im(ImGui::GetIO().MousePos));
    const Rect close{x1 - 25, title_mid - 8, x1 - 9, title_mid + 8};
    dgui::Response cr = ui.allocate(close);
    if (over) {
        if (cr.hovered) {
            ui.painter.circle_filled(close.center(), 8, pal.accent_soft);
            dgui::set_hand_cursor();
        }
        paint_icon(ui.painter, close.center().x, close.center().y, 8.5f, IconKind::Close,
                   cr.hovered ? pal.accent : pal.text_dim, 1.15f);
        hover_tooltip_b(cr, "移除卡片");
        if (cr.clicked)
            actions.push_back(action::RemoveCard{card.id});
    }

    // Holds the bottom of the last part drawn; each optional part places itself from there, so an
    // absent one leaves no gap.
    float next = t + 8 + a;
    if (const int n = card_body_lines(card, w)) {
        const float top = t + 8 + a + 3;
        const float bh = float(n) * b;
        // The body is wrapped in full and cut at the counted lines, which keeps a long text out of
        // the bar and the button.
        ui.draw_list->PushClipRect(dgui::to_im({x0 + 10, top}),
                                   dgui::to_im({x0 + 10 + w - 20, top + bh}), true);
        dgui::draw_text_wrapped(ui.draw_list, {x0 + 10, top}, 10, std::max(w - 20, 40.0f),
                                pal.text_dim, card.body);
        ui.draw_list->PopClipRect();
        next = top + bh;
    }
    if (card.progress) {
        const float cy = next + 11;
        // The bar stops 50 points before the right edge to leave room for the percentage.
        const Rect track{x0 + 10, cy - 2, x1 - 50, cy + 2};
        ui.painter.rect_filled(track, 2, with_alpha(pal.text_faint, 0.35f));
        // NaN is replaced first, because clamp would pass it on and lround has no defined result
        // for it. Values outside the range stop at its ends, so 1.4 shows a full bar and 100%.
        const float p = std::clamp(std::isnan(*card.progress) ? 0.0f : *card.progress, 0.0f, 1.0f);
        const float fw = p * track.width();
        // A fill of half a point or less is left out: on a track of 200, a progress of 0.002 would
        // be 0.4 wide, so only the empty track and 0% appear.
        if (fw > 0.5f)
            ui.painter.rect_filled({track.x0, track.y0, track.x0 + fw, track.y1}, 2, pal.accent);
        text_right_middle(ui, {x1 - 10, cy}, 9.5f, pal.text_dim,
                          fmt::format("{}%", std::lround(p * 100)));
        next += 17;
    }
    if (card.action) {
        const std::string_view label = card_action_label(card.action->kind);
        // The button is as wide as its label plus 9 points on each side. It takes the last 25
        // points that card_height added: a gap of 5 and a height of 20.
        const float bw = dgui::measure_text(label, 10).x + 18;
        if (text_button(ui, {x0 + 10, next + 5, x0 + 10 + bw, next + 25}, pal, label).clicked)
            actions.push_back(action::RunCardAction{card.id});
    }
}

}  // namespace

void draw_live_tab(PanelUi& ui, Rect body, const DozadaPalette& pal, LiveTab& live,
                   PanelActions& actions) {
    const std::vector<PushCard>& cards = live.push_cards;
    if (cards.empty()) {
        draw_empty_state(ui, body, pal, "没有动态卡片",
                         "脚本通过本地推送 API 发来的进度与提醒会显示在这里");
        return;
    }
    const float w = body.width();
    std::vector<float> heights;
    heights.reserve(cards.size());
    for (const PushCard& c : cards)
        heights.push_back(card_height(c, w));
    float& offset = live.scroll;
    // Read once, so all cards count down from the same moment.
    const uint64_t now = os::unix_secs_or_zero();
    // Cards stand 8 points apart, and each takes its top and bottom from the scrolled position it
    // is handed. The vector is drawn from directly, which works because a removal is only queued
    // here.
    draw_scrolled_rows(ui, body, pal, heights, 8, offset, [&](size_t i, float top, float bottom) {
        draw_card(ui, cards[i], {body.x0, top, body.x1, bottom}, pal, now, actions);
    });
}

}  // namespace doz::dozada
