/*
 * Draws the clipboard history: a search field with a clear button, then a scrolled list of the
 * matching clips. Each frame filters the store into fresh rows, measures a height for each and
 * lets draw_scrolled_rows call draw_row with their positions. The clips are not changed here;
 * presses are queued as actions, those on a row with the item's id. The query, the scroll offset
 * and the thumbnails live in the tab and carry over between frames.
 */
#include "ui/panel/clip_tab.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "clipboard/preview.hpp"
#include "dgui/fonts.hpp"
#include "dgui/text_widgets.hpp"
#include "doz/utf8.hpp"
#include "records/clip_filter.hpp"
#include "ui/panel/panel_tabs.hpp"

namespace doz::dozada {

namespace {

// The sample has an ascender and a descender, so it measures a full line. The floor of 12 also
// keeps the division in clip_row_height away from zero.
float text_row_height() {
    return std::max(dgui::measure_text("Ag", 12).y, 12.0f);
}
}  // namespace

float clip_row_height(const ClipItem& item, float body_width) {
    if (item.kind == ClipKind::image)
        return 52;
    const float r = text_row_height();
    const float h =
        dgui::measure_text_wrapped(clip_preview(item), 12, std::max(body_width - 78, 60.0f)).y;
    // The wrapped height is turned into whole lines. With r = 15, a text measuring 46 gives 3.07,
    // so 3 lines and a row of 53; a single line gives 23, raised to 34. Longer texts stop at 3
    // lines.
    const float lines = std::clamp(std::round(h / r), 1.0f, 3.0f);
    return std::max(lines * r + 8, 34.0f);
}

namespace {

// The area is allocated before painting, as its response decides whether the disc and the accent
// ink are used. With half the height as radius, a square area gets a full circle.
dgui::Response round_icon(PanelUi& ui, Rect r, const DozadaPalette& pal, IconKind kind) {
    dgui::Response resp = ui.allocate(r);
    Color ink = pal.text_dim;
    if (resp.hovered) {
        ui.painter.rect_filled(r, r.height() * 0.5f, pal.accent_soft);
        ink = pal.accent;
        dgui::set_hand_cursor();
    }
    paint_icon(ui.painter, r.center().x, r.center().y, 13, kind, ink, 1.5f);
    return resp;
}

void draw_row(PanelUi& ui, Rect b, const ClipItem& item, float t, float h, const DozadaPalette& pal,
              ClipboardTab& tab, const ClipStore& clips, PanelActions& actions) {
    const Rect row{b.x0, t, b.x1, t + h};
    const float c = row.center().y;
    const bool hovered = pointer_over(ui, row);
    if (hovered)
        fill_row_hover(ui, row, pal);

    float label_left = b.x0 + 8;
    std::string label;
    if (item.kind == ClipKind::image) {
        const Rect box{b.x0 + 6, t + 5, b.x0 + 54, row.y1 - 5};
        ui.painter.rect_filled(box, 5, pal.track);
        // Until its thumbnail has been decoded off this thread the box stays empty.
        if (item.image) {
            if (const IslandTexture* tex = tab.thumbs.find_or_request(item, clips.image_dir)) {
                // The smaller ratio makes the whole picture fit the box of 48 by 42: a texture of
                // 192 by 84 has ratios 0.25 and 0.5 and is drawn 48 by 21, centred. Small textures
                // are enlarged the same way. The floor of 1 avoids a division by zero.
                const float k = std::min(box.width() / float(std::max(tex->width(), 1)),
                                         box.height() / float(std::max(tex->height(), 1)));
                const float w = float(tex->width()) * k, hh = float(tex->height()) * k;
                const Vec2 bc = box.center();
                ui.draw_list->AddImage(ImTextureID(uintptr_t(tex->id())),
                                       {bc.x - w * 0.5f, bc.y - hh * 0.5f},
                                       {bc.x + w * 0.5f, bc.y + hh * 0.5f});
            }
        }
        label_left = b.x0 + 62;
        label = fmt::format("图片 · {}×{}", item.width, item.height);
    } else {
        label = clip_preview(item);
    }
    const float wrap = std::max((b.x1 - 78) - label_left, 20.0f);
    // Leaves 4 points free above and below, the 8 that clip_row_height adds, and cuts off whatever
    // wraps beyond the row.
    ui.draw_list->PushClipRect({label_left, t + 4}, {label_left + wrap, row.y1 - 4}, true);
    dgui::draw_text_wrapped(ui.draw_list, {label_left, t + 4}, 12, wrap,
                            item.pinned ? pal.text : pal.text_dim, label);
    ui.draw_list->PopClipRect();

    dgui::Response store =
        round_icon(ui, {b.x1 - 70, c - 10, b.x1 - 50, c + 10}, pal, IconKind::SaveToBox);
    hover_tooltip_b(store, "存入zur（复制一份，剪贴板保留）");
    if (store.clicked)
        actions.push_back(action::StoreClipInLibrary{item.id});
    if (round_icon(ui, {b.x1 - 48, c - 10, b.x1 - 28, c + 10}, pal, IconKind::Pin).clicked)
        actions.push_back(action::TogglePinClip{item.id});
    // Painted over the pin button, whose centre is also 38 points from the right edge, so a pinned
    // row shows its accent pin without the pointer.
    if (item.pinned)
        paint_icon(ui.painter, b.x1 - 38, c, 12, IconKind::Pin, pal.accent, 1.5f);
    // The row's hover is tested first, so the delete button exists, and can be pressed, only while
    // the pointer is over the row.
    if (hovered &&
        draw_delete_button(ui, {b.x1 - 26, c - 10, b.x1 - 6, c + 10}, pal, 10.5f, 1.2f).clicked)
        actions.push_back(action::DeleteClip{item.id});

    // The copy area ends 8 points left of the first icon, so pressing an icon does not also copy.
    // It starts at the label, to the right of an image's thumbnail. The item's id names it, so it
    // stays the same item when the filter moves the row.
    dgui::Response click = dgui::allocate({label_left, t, b.x1 - 78, row.y1}, "clip-row",
                                          int(item.id), dgui::Sense::click);
    if (click.hovered)
        dgui::set_hand_cursor();
    if (click.clicked)
        actions.push_back(action::CopyClipBack{item.id});
}

}  // namespace

void draw_clip_tab(PanelUi& ui, Rect b, const DozadaPalette& pal, ClipboardTab& tab,
                   const ClipStore& clips, const std::optional<std::string>& notice,
                   PanelActions& actions) {
    const Rect search{b.x0, b.y0, b.x1, b.y0 + 30};
    ui.painter.rect_filled(search, 8, pal.surface);
    if (pal.divider.a > 0)
        ui.painter.rect(search, 8, pal.divider, 1);
    // The trash button lies over the edit's right end: it is submitted first so that it
    // keeps the pointer there.
    dgui::Response clear =
        draw_delete_button(ui, {b.x1 - 23, b.y0 + 6, b.x1 - 5, b.y0 + 24}, pal, 13, 1.5f);
    hover_tooltip_b(clear, "清空未固定的条目");
    if (clear.clicked)
        actions.push_back(action::ClearUnpinnedClips{});
    dgui::LineEditStyle st;
    st.em = 12;
    st.margin = {2, 3};
    st.text = pal.text;
    st.hint = pal.text_faint;
    // The edit writes into tab.query before the filter below reads it, so typing takes effect in
    // the same frame.
    dgui::line_edit("##clip-query", {b.x0 + 8, b.y0 + 3, b.x1 - 8, b.y0 + 27}, tab.query,
                    "搜索剪贴板历史", st);

    // A query of nothing but white space becomes empty here and so counts as no search when the
    // empty text is chosen below.
    const std::string query = to_lower_unicode(trim_white_space(tab.query));
    std::vector<ClipItem> rows;
    for (const ClipItem* it : matches_query(clips.file.items, query))
        rows.push_back(*it);

    // The list begins 8 points under the field; a notice line pushes it down further by the height
    // that line reports.
    Rect viewport{b.x0, b.y0 + 38, b.x1, b.y1};
    if (notice)
        viewport.y0 += draw_notice_line(ui, viewport, pal, *notice);
    if (rows.empty()) {
        if (query.empty())
            draw_empty_state(ui, viewport, pal, "剪贴板是空的", "复制文本或图片后会出现在这里");
        else
            draw_empty_state(ui, viewport, pal, "没有匹配的条目", "换个关键词试试");
        return;
    }
    std::vector<float> heights;
    for (const ClipItem& it : rows)
        heights.push_back(clip_row_height(it, b.width()));
    // One index serves both rows and heights, so the two have to keep the same length and order.
    draw_scrolled_rows(ui, viewport, pal, heights, 0, tab.scroll, [&](size_t i, float top, float) {
        draw_row(ui, b, rows[i], top, heights[i], pal, tab, clips, actions);
    });
}

}  // namespace doz::dozada
