/*
 * Lays out the visible items as rows or grid cells, draws those near the viewport and handles
 * wheel and scrollbar. draw_item_list builds one ListLayout per frame, and rows, hit areas and
 * scrollbar are derived from it and from v.panel.scroll. The offset is clamped before the rows are
 * placed. The scrollbar runs last, so an offset it changes moves the thumb at once and the rows on
 * the next frame.
 */
#include "ui/view/item_list.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "dgui/response.hpp"
#include "ui/view/item_row.hpp"
#include "ui/view/menus.hpp"
#include "ui/view/paint_text.hpp"
#include "ui/view/view_helpers.hpp"

namespace doz::box {

namespace {

constexpr Rgba8 kHashColours[5] = {{209, 75, 90, 255},
                                   {44, 136, 158, 255},
                                   {138, 109, 59, 255},
                                   {106, 99, 199, 255},
                                   {79, 138, 75, 255}};

// Rectangles that do not overlap give a negative width or height, which the caller has to test
// for.
dgui::Rect cut(const dgui::Rect& a, const dgui::Rect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

void draw_scrollbar(PanelView& v, const ListLayout& l, const dgui::Rect& band) {
    // Without overflow there is no bar, and v.scrollbar_rect is left untouched.
    auto g = scrollbar_geometry(l, band, v.panel_rect.x1, v.panel.scroll);
    if (!g)
        return;
    v.scrollbar_rect = g->track;
    const bool dark = v.palette->dark;
    dgui::DrawListPainter dl(ImGui::GetWindowDrawList());
    const dgui::Rect& t = g->track;
    dl.rect_filled(t, 2.5f, box_color(dark ? Rgba8{56, 56, 56, 10} : Rgba8{0, 0, 0, 8}));
    dgui::Response r;
    if (!v.input_blocked)
        r = dgui::allocate(t, "doz-scrollbar", dgui::Sense::click_and_drag);
    const float y = ImGui::GetIO().MousePos.y;
    // Remembers where on the thumb it was grabbed, so it does not jump under the pointer. A grab
    // on the bare track is clamped to the nearer end of the thumb.
    if (r.drag_started)
        v.panel.scrollbar_drag = std::clamp(y - g->thumb_top, 0.0f, g->thumb_height);
    // A click centres the thumb on the pointer.
    if (r.clicked) {
        v.panel.scrollbar_drag = g->thumb_height / 2;
        v.panel.scroll =
            std::clamp((y - g->thumb_height / 2 - t.y0) / g->travel, 0.0f, 1.0f) * l.max_scroll;
    }
    // The thumb's top as a share of its travel gives the offset. With the track at 50, a travel of
    // 100, a grab of 10 and the pointer at 110, (110 - 10 - 50) / 100 puts the list at half of
    // max_scroll.
    if (r.dragged && v.panel.scrollbar_drag)
        v.panel.scroll =
            l.max_scroll * std::clamp((y - *v.panel.scrollbar_drag - t.y0) / g->travel, 0.0f, 1.0f);
    if (r.released)
        v.panel.scrollbar_drag.reset();
    // The thumb where this frame's offset puts it.
    g = scrollbar_geometry(l, band, v.panel_rect.x1, v.panel.scroll);
    const bool hot = r.hovered || r.dragged || v.panel.scrollbar_drag;
    const Rgba8 thumb = dark ? (hot ? Rgba8{160, 160, 160, 90} : Rgba8{117, 117, 117, 45})
                             : (hot ? Rgba8{0, 0, 0, 75} : Rgba8{0, 0, 0, 40});
    dl.rect_filled({t.x0, g->thumb_top, t.x1, g->thumb_top + g->thumb_height}, 2.5f,
                   box_color(thumb));
}

}  // namespace

// A width of 400 gives 390 / 96 = 4.06, so 4 columns; 442 gives exactly 4.5 and rounds up to 5.
int grid_columns(float w) {
    return std::max(1, int(std::lround((w - 10) / 96.0f)));
}

Rgba8 kind_color(std::string_view key, const Rgba8& fallback) {
    if (key == "doc")
        return {47, 111, 208, 255};
    if (key == "app")
        return fallback;
    if (key == "image")
        return {31, 157, 103, 255};
    if (key == "media")
        return {139, 92, 214, 255};
    if (key == "folder")
        return {217, 165, 31, 255};
    if (key == "archive")
        return {192, 122, 18, 255};
    // Other keys get a stable colour from a hash that may wrap. The cast keeps bytes above 127
    // from turning negative. "ab" gives 97 * 31 + 98 = 3105, and 3105 % 5 = 0 picks the first
    // colour.
    uint64_t h = 0;
    for (char c : key)
        h = h * 31 + uint8_t(c);
    return kHashColours[h % 5];
}

ListLayout list_layout(const dgui::Rect& B, size_t count, bool grid) {
    ListLayout l;
    l.viewport = {B.x0 + 4, B.y0 + 3, B.x1 - 4, B.y1 - 3};
    l.grid = grid;
    const float vw = l.viewport.width();
    if (grid) {
        l.columns = grid_columns(vw);
        l.column_width = (vw - 10) / float(l.columns);
        l.pitch = 94;
        // Rounds up so that a partly filled last row counts: 10 items in 4 columns make (10 + 3) /
        // 4 = 3 rows, and a content height of 3 * 94 + 8 = 290.
        l.rows = (count + size_t(l.columns) - 1) / size_t(l.columns);
    } else {
        l.rows = count;
    }
    l.content_height = count ? float(l.rows) * l.pitch + 8 : 0;
    l.max_scroll = std::max(l.content_height - l.viewport.height(), 0.0f);
    return l;
}

// The literals 34 and 94 repeat the pitch of the two modes and have to match it, since row_range
// and the content height use pitch.
dgui::Rect ListLayout::item_rect(size_t i, float scroll) const {
    const dgui::Rect& V = viewport;
    if (!grid) {
        const float top = V.y0 + float(i) * 34 - scroll;
        return {V.x0 + 4, top, V.x1 - 12, top + 34};
    }
    // Items fill row by row: with 4 columns, item 5 is in row 1, column 1. Cells are 4 smaller
    // than their step both ways, which leaves the gaps.
    const size_t row = i / size_t(columns), col = i % size_t(columns);
    const float left = V.x0 + 5 + float(col) * column_width;
    const float top = V.y0 + float(row) * 94 - scroll;
    return {left, top, left + column_width - 4, top + 90};
}

// May include one row too many at the end, which the caller's clipping drops. At pitch 34, height
// 300 and scroll 50 the result is [1, 12). Negative values are raised to 0 before the conversion
// to an unsigned type.
std::pair<size_t, size_t> ListLayout::row_range(float scroll) const {
    const size_t first = size_t(std::max(0.0f, std::floor(scroll / pitch)));
    const size_t end =
        std::min(rows, size_t(std::max(0.0f, std::ceil((scroll + viewport.height()) / pitch))) + 1);
    return {std::min(first, end), end};
}

std::optional<ScrollbarGeometry> scrollbar_geometry(const ListLayout& l, const dgui::Rect& B,
                                                    float panel_right, float scroll) {
    if (l.max_scroll <= 0.5f)
        return std::nullopt;
    ScrollbarGeometry g;
    g.track = {panel_right - 9, B.y0 + 4, l.viewport.x1, B.y1 - 4};
    const float th = g.track.height();
    const float ratio = std::clamp(l.viewport.height() / l.content_height, 0.0f, 1.0f);
    // The minimum keeps the thumb grabbable in long lists, and the lower bound on travel keeps
    // draw_scrollbar from dividing by zero. A track of 298 showing 300 of 1000 gives a thumb of
    // 89.4 and a travel of 208.6.
    g.thumb_height = std::max(th * ratio, 26.0f);
    g.travel = std::max(th - g.thumb_height, 1.0f);
    const float t = std::clamp(scroll / l.max_scroll, 0.0f, 1.0f);
    g.thumb_top = g.track.y0 + g.travel * t;
    return g;
}

void draw_item_list(PanelView& v, PanelFrame& f, const dgui::Rect& B) {
    auto& model = v.model;
    const ListLayout l =
        list_layout(B, model.visible.size(), model.config().view_mode == dad::ViewMode::grid);
    const dgui::Rect& V = l.viewport;

    if (!v.input_blocked && v.pointer && contains_closed(B, {v.pointer->x, v.pointer->y})) {
        const float dy = wheel_dy(f.input);
        if (std::abs(dy) > 0.01f)
            v.panel.scroll = std::clamp(v.panel.scroll - dy, 0.0f, l.max_scroll);
    }
    // Runs even without wheel input, because a search, a resize or a mode change can shrink the
    // range below the stored offset.
    v.panel.scroll = std::clamp(v.panel.scroll, 0.0f, l.max_scroll);

    dgui::DrawListPainter dl(ImGui::GetWindowDrawList());
    std::vector<dgui::Rect> rects;
    const auto [first, end] = l.row_range(v.panel.scroll);
    const size_t per_row = size_t(l.columns);
    dl.push_clip(V);
    for (size_t i = first * per_row; i < std::min(end * per_row, model.visible.size()); ++i) {
        // The response only selects or queues actions, so the rows stay in place.
        const VisibleItem& row = model.visible[i];
        const dgui::Rect full = l.item_rect(i, v.panel.scroll);
        // Only the part inside the viewport takes clicks and drops, while the drawing uses the
        // full rectangle under the clip.
        const dgui::Rect c = cut(full, V);
        if (c.width() < 1 || c.height() < 1)
            continue;
        rects.push_back(c);
        if (row.entry->is_dir)
            v.folder_drop_areas.push_back({row.entry->path, c});
        dgui::Response resp;
        if (!v.input_blocked) {
            // The ID comes from the path, not the index, so a press stays with its item when the
            // order changes.
            const std::string id = "doz-row" + row.entry->path.string();
            resp = dgui::allocate(c, ImGui::GetID(id.c_str()), dgui::Sense::click_and_drag, 4.0f);
        }
        RowState st;
        st.selected = model.selection.contains(row.entry->path);
        st.drop_target = v.drop_target_folder && same_path(*v.drop_target_folder, row.entry->path);
        st.kind = row.entry->is_dir ? v.palette->accent
                                    : kind_color(row.entry->category, v.palette->accent);
        if (l.grid)
            draw_grid_cell(v, f, row, full, resp, st);
        else
            draw_list_row(v, f, row, full, resp, st);
    }
    dl.pop_clip();
    empty_area_menu(v, V, rects);
    draw_scrollbar(v, l, B);
}

}  // namespace doz::box
