/*
 * Paints one item as a list row or grid cell and turns the pointer's response on it into
 * selection, queued actions, a context menu or a drag. Both drawing functions lay down the state
 * background first, then icon and texts, and end in item_menu, which does all the input handling.
 * The text helpers are pure functions of the entry and the display settings. Opening and expanding
 * are only queued in v.panel.pending_actions, while the selection changes at once.
 */
#include "ui/view/item_row.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "app/menus.hpp"
#include "dad/order.hpp"
#include "dgui/fonts.hpp"
#include "doz/os/clock.hpp"
#include "doz/utf8.hpp"
#include "ui/view/file_icons.hpp"
#include "ui/view/paint_text.hpp"
#include "ui/view/view_helpers.hpp"

namespace doz::box {

namespace {

std::string trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n\f\v");
    return std::string(s.substr(b, e - b + 1));
}

// The first `n` code points of valid UTF-8.
std::string first_chars(std::string_view s, size_t n) {
    // Steps over a lead byte and then its continuation bytes (10xxxxxx), so a character is never
    // cut in half. For the bytes C3 80 42 and n = 1 it stops at 2.
    size_t i = 0;
    for (size_t k = 0; k < n && i < s.size(); ++k) {
        ++i;
        while (i < s.size() && (uint8_t(s[i]) & 0xC0) == 0x80)
            ++i;
    }
    return std::string(s.substr(0, i));
}

// Selection replaces the hover fill, but the drop target is painted on top of either, with a
// thicker border, so it shows on a selected folder too.
void state_background(dgui::DrawListPainter& dl, const dgui::Rect& r, bool hovered,
                      const RowState& st, const BoxPalette& pal) {
    if (st.selected) {
        dl.rect_filled(r, 6, box_color(pal.accent_soft));
        dl.rect({r.x0 + 0.5f, r.y0 + 0.5f, r.x1 - 0.5f, r.y1 - 0.5f}, 6, box_color(pal.accent),
                1.0f);
    } else if (hovered) {
        dl.rect_filled(r, 6, box_color(pal.hover));
    }
    if (st.drop_target) {
        dl.rect_filled(r, 6, box_color(pal.accent_soft));
        dl.rect({r.x0 + 0.5f, r.y0 + 0.5f, r.x1 - 0.5f, r.y1 - 0.5f}, 6, box_color(pal.accent),
                1.5f);
    }
}

std::string size_piece(const dad::LibraryEntry& e) {
    return e.is_dir ? std::string("文件夹") : dad::human_size(e.size);
}

}  // namespace

std::string displayed_name(const dad::LibraryEntry& e, bool hide_ext) {
    if (!hide_ext || e.is_dir)
        return e.name;
    // Only the last extension goes: "a.tar.gz" becomes "a.tar". A name whose only dot is the first
    // character, such as ".gitignore", stays whole.
    const auto dot = e.name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return e.name;
    return e.name.substr(0, dot);
}

std::string secondary_line(const dad::LibraryEntry& e, bool show_size, bool show_time) {
    std::string out;
    if (show_size)
        out = size_piece(e);
    // A time of 0 counts as unknown, and the upper bound keeps the cast to a signed value in
    // range. A folder with both parts shown reads like "文件夹 · 03-07 09:05"; with no usable time
    // the separator is left out too.
    if (show_time && e.modified != 0 && e.modified <= uint64_t(INT64_MAX)) {
        if (auto t = os::local_from_unix(int64_t(e.modified))) {
            if (!out.empty())
                out += " · ";
            out += fmt::format("{:02}-{:02} {:02}:{:02}", t->month, t->day, t->hour, t->minute);
        }
    }
    return out;
}

std::string badge_text(const dad::LibraryEntry& e) {
    if (e.is_dir)
        return "▣";
    if (e.ext.empty())
        return "—";
    // Cuts by code points after the case change, so "jpeg" becomes "JPE".
    return first_chars(to_upper_unicode(e.ext), 3);
}

// Folders cannot be expanded on the desktop page or during a search; a search of nothing but
// whitespace does not count as one.
bool row_has_expander(const ItemModel& model, const VisibleItem& row) {
    return row.entry->is_dir && model.page.kind != Page::Kind::Desktop &&
           trimmed(model.search).empty();
}

void paint_item_icon(IconState& icons, dgui::DrawListPainter& dl, const dgui::Rect& box,
                     const dad::LibraryEntry& e, const Rgba8& colour, const BoxPalette& pal) {
    (void)pal;
    // No texture can also mean that the picture is still loading, so an item may show its badge
    // for some frames before its icon appears.
    if (auto tex = file_icon_texture(icons.cache, icons.loader, e.path, e.ext, e.is_dir)) {
        dl.image(*tex, box);
        return;
    }
    dl.rect_filled(box, 5, box_color(scale_bytes(colour, 0.18f)));
    paint_text_centred(dl, badge_text(e), box, 8.5f, box_color(colour));
}

void draw_list_row(PanelView& v, PanelFrame& f, const VisibleItem& row, const dgui::Rect& r,
                   const dgui::Response& resp, const RowState& st) {
    const BoxPalette& pal = *v.palette;
    const auto& cfg = v.model.config();
    dgui::DrawListPainter dl(ImGui::GetWindowDrawList());
    // The centre line is half of the 34 pixel row height, and each nesting level shifts the row's
    // contents, but not its background, by 16.
    const float L = r.x0, R = r.x1, cy = r.y0 + 17, d = 16.0f * row.depth;

    state_background(dl, r, resp.hovered, st, pal);
    std::optional<dgui::Rect> expander;
    if (row_has_expander(v.model, row)) {
        // The 14 by 14 box is only the hit area that item_menu tests; it is not a button of its
        // own.
        const float ex = L + 9 + d;
        expander = dgui::Rect{ex - 7, cy - 7, ex + 7, cy + 7};
        const dgui::Color c = box_color(pal.text);
        if (row.is_expanded) {
            dl.line({ex - 3.5f, cy - 2}, {ex, cy + 2}, c, 1.3f);
            dl.line({ex, cy + 2}, {ex + 3.5f, cy - 2}, c, 1.3f);
        } else {
            dl.line({ex - 2, cy - 3.5f}, {ex + 2, cy}, c, 1.3f);
            dl.line({ex + 2, cy}, {ex - 2, cy + 3.5f}, c, 1.3f);
        }
    }
    const float ix = L + 25 + d;
    paint_item_icon(v.icons, dl, {ix - 10.5f, cy - 10.5f, ix + 10.5f, cy + 10.5f}, *row.entry,
                    st.kind, pal);
    const std::string second = secondary_line(*row.entry, cfg.show_size, cfg.show_time);
    // Room kept for the size and time at the right. With L = 0, R = 400 and depth 1 the name
    // starts at 57 and gets 400 - 8 - 118 - 57 = 217 pixels, or 323 when there is no second text.
    const float g = second.empty() ? 12 : 118;
    const float nx = L + 41 + d;
    paint_text_line(dl, displayed_name(*row.entry, cfg.hide_ext), nx, cy, (R - 8 - g) - nx, 12.5f,
                    box_color(pal.text_strong));
    if (!second.empty()) {
        // Measured first so that the text can end at R - 4.
        const float w = dgui::measure_text(second, 10.5f).x;
        paint_text_line(dl, second, R - 4 - w, cy, w + 1, 10.5f, box_color(pal.text_faint));
    }
    if (row.entry->manual)
        dl.circle_filled({L + 3 + d, cy}, 1.6f, box_color(pal.accent));
    item_menu(v, f, row, resp, r, expander);
}

void draw_grid_cell(PanelView& v, PanelFrame& f, const VisibleItem& row, const dgui::Rect& r,
                    const dgui::Response& resp, const RowState& st) {
    const BoxPalette& pal = *v.palette;
    const auto& cfg = v.model.config();
    dgui::DrawListPainter dl(ImGui::GetWindowDrawList());
    const float W = r.width(), cx = (r.x0 + r.x1) / 2, T = r.y0;

    state_background(dl, r, resp.hovered, st, pal);
    paint_item_icon(v.icons, dl, {cx - 17, T + 13, cx + 17, T + 47}, *row.entry, st.kind, pal);
    const std::string name = displayed_name(*row.entry, cfg.hide_ext);
    // A name wider than the cell is centred as if it were W - 12 wide, so it starts 6 pixels from
    // the left edge.
    const float shown = std::min(dgui::measure_text(name, 11.0f).x, W - 12);
    paint_text_line(dl, name, cx - shown / 2, T + 62, W - 12, 11.0f, box_color(pal.text_strong));
    if (cfg.show_size)
        paint_text_centred(dl, size_piece(*row.entry), {r.x0, T + 72, r.x1, T + 86}, 9.5f,
                           box_color(pal.text_faint));
    // Grid cells have no expander, so a click on a folder here selects it like any other item.
    item_menu(v, f, row, resp, r, std::nullopt);
}

// Expects the response that was allocated for this row in the same frame. The rectangle serves
// only as a fallback position for the menu.
void item_menu(PanelView& v, PanelFrame& f, const VisibleItem& row, const dgui::Response& resp,
               const dgui::Rect& r, const std::optional<dgui::Rect>& expander) {
    if (v.input_blocked)
        return;
    const auto& path = row.entry->path;
    if (resp.hovered)
        f.cursor = dgui::PointerShape::hand;
    bool expanded_now = false;
    if (resp.clicked) {
        // A click on the expander is used up by it: the selection stays as it was and nothing is
        // opened.
        if (expander && v.pointer && contains_closed(*expander, {v.pointer->x, v.pointer->y})) {
            v.panel.pending_actions.push_back(act::ExpandFolder{path});
            expanded_now = true;
        } else {
            // The modifiers as held at this moment on the whole desktop: the window's own
            // key state misses a Ctrl pressed while another window had the focus.
            const PolledInput live = v.port.poll_input();
            v.model.click_select(row, live.ctrl, live.shift);
            if (v.model.config().single_click_open)
                v.panel.pending_actions.push_back(act::Open{path});
        }
    }
    // With single click opening on, the click already queued the open, so a double click must not
    // queue another. expanded_now keeps a double click on the expander from opening the folder in
    // the frame that toggles it.
    if (!expanded_now && resp.double_clicked && !v.model.config().single_click_open)
        v.panel.pending_actions.push_back(act::Open{path});
    if (resp.secondary) {
        // A right click outside the selection selects just this row, while one inside keeps a
        // multiple selection. This has to happen before the targets and menu entries are worked
        // out.
        if (!v.model.selection.contains(path))
            v.model.click_select(row, false, false);
        const auto targets = v.model.action_targets(row);
        OpenMenu m;
        m.entries = item_menu_items(v.model, path, targets);
        if (v.pointer) {
            m.x = v.pointer->x;
            m.y = v.pointer->y;
        } else {
            m.x = (r.x0 + r.x1) / 2;
            m.y = (r.y0 + r.y1) / 2;
        }
        m.width = 212;
        v.panel.menu.reset();
        v.panel.menu = std::move(m);
    }
    // Only records what is being dragged, as path and category.
    if (resp.drag_started)
        v.drag_source = std::make_pair(path, row.entry->category);
}

// Covers the fixed signs, digits, capitals and size units of a row; item names are not part of it.
std::string item_row_texts() {
    return "文件夹 ▣ — · 0123456789-: ABCDEFGHIJKLMNOPQRSTUVWXYZ B KB MB GB TB";
}

}  // namespace doz::box
