/*
 * Draws the whole panel once per frame, back to front: background, header, search, tabs, the list
 * or its empty state, footer, and last the menu, dialog and toast. The frame step comes first
 * because it also sets the list and header drag rectangles that later steps read. Header buttons
 * either queue an action or fill `v.panel.menu`, which is painted later in the same frame. The
 * search field instead edits the model directly and refreshes the visible items before the list is
 * drawn.
 */
#include "ui/view/panel_frame.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/menus.hpp"
#include "dgui/fonts.hpp"
#include "dgui/layer.hpp"
#include "dgui/text_widgets.hpp"
#include "ui/view/dialogs.hpp"
#include "ui/view/file_icons.hpp"
#include "ui/view/footer.hpp"
#include "ui/view/glyphs.hpp"
#include "ui/view/item_list.hpp"
#include "ui/view/item_row.hpp"
#include "ui/view/menus.hpp"
#include "ui/view/paint_text.hpp"
#include "ui/view/tab_bar.hpp"
#include "ui/view/toast.hpp"
#include "ui/view/view_helpers.hpp"

namespace doz::box {

namespace {

// From this width on the sort control is a box with its word; below it is a bare glyph.
// header_reserve and sort_half_width switch at the same value and have to agree.
constexpr float kWideHeader = 560;

void fill(dgui::DrawListPainter& dl, const dgui::Rect& r, const Rgba8& c, float radius) {
    dl.rect_filled(r, radius, box_color(c));
}
void outline(dgui::DrawListPainter& dl, const dgui::Rect& r, dgui::Color c, float radius, float w) {
    dl.rect(r, radius, c, w);
}

// Measures at em 11.5, the size the menu's labels are painted in.
float width_of_menu(const std::vector<MenuEntry>& entries, float min_width) {
    return menu_width(entries, min_width,
                      [](std::string_view s) { return dgui::measure_text(s, 11.5f).x; });
}

MenuEntry entry(std::string label, BoxAction a, bool ticked, MenuGlyph icon) {
    MenuEntry e;
    e.label = std::move(label);
    e.action = std::move(a);
    e.ticked = ticked;
    e.icon = icon;
    return e;
}

// Replaces whatever menu is open. The position is a wish: draw_menu_popup puts it through
// menu_placement with the panel's rectangle. A title is set even when the string is empty.
void open_menu(PanelState& panel, std::vector<MenuEntry> entries, std::string title, float x,
               float y, float width) {
    panel.menu.reset();
    OpenMenu m;
    m.entries = std::move(entries);
    m.title = std::move(title);
    m.x = x;
    m.y = y;
    m.width = width;
    panel.menu = std::move(m);
}

// The ticks are read from the config when the menu is opened, not on each frame; choosing a line
// closes the menu, so the next opening reads them anew.
std::vector<MenuEntry> display_entries(const dad::OrganizerConfig& c) {
    return {entry("显示时间", act::ToggleShowTime{}, c.show_time, MenuGlyph::Time),
            entry("显示大小", act::ToggleShowSize{}, c.show_size, MenuGlyph::Size),
            entry("显示文件夹", act::ToggleShowFolders{}, c.show_folders, MenuGlyph::Folder),
            entry("隐藏扩展名", act::ToggleHideExt{}, c.hide_ext, MenuGlyph::Hidden)};
}

}  // namespace

// The last line queues SetSort with the key already in use, the same action as choosing the ticked
// line again. Its label names the present direction and the one offered.
std::vector<MenuEntry> sort_menu_entries(const dad::OrganizerConfig& c) {
    using dad::SortBy;
    return {entry("名称", act::SetSort{SortBy::name}, c.sort_by == SortBy::name, MenuGlyph::Name),
            entry("修改时间", act::SetSort{SortBy::modified}, c.sort_by == SortBy::modified,
                  MenuGlyph::Time),
            entry("大小", act::SetSort{SortBy::size}, c.sort_by == SortBy::size, MenuGlyph::Size),
            entry("类型", act::SetSort{SortBy::type}, c.sort_by == SortBy::type, MenuGlyph::Type),
            entry(c.sort_desc ? "当前：降序 · 点此改为升序" : "当前：升序 · 点此改为降序",
                  act::SetSort{c.sort_by}, false, MenuGlyph::SortDirection)};
}

std::vector<MenuEntry> display_menu_entries(const dad::OrganizerConfig& c) {
    return display_entries(c);
}

// The room kept at the right for the buttons and the sort control. Wide: 128 + 2 * 41 = 210, plus
// 4 makes 214; narrow: 128 + 2 * 13 = 154, plus 4 makes 158. Change it together with
// sort_half_width.
float header_reserve(float width) {
    return width >= kWideHeader ? 214 : 158;
}
float sort_half_width(float width) {
    return width >= kWideHeader ? 41 : 13;
}
uint8_t acrylic_alpha(uint16_t stored) {
    // Clamped before it is narrowed to a byte: a stored 300 gives 255, where a bare cast would
    // give 44, and 0 gives 120, so the panel does not fade away.
    return uint8_t(std::clamp<unsigned>(stored, 120, 255));
}

namespace {

void draw_frame(PanelView& v, dgui::DrawListPainter& dl) {
    const BoxPalette& pal = *v.palette;
    const auto& cfg = v.model.config();
    const dgui::Rect& P = v.panel_rect;
    dgui::Color bg = box_color(pal.background);
    // Unblurred, the translucent background greys the rows into the desktop behind them.
    if (cfg.acrylic && v.desktop_blurs) {
        const uint8_t a = acrylic_alpha(cfg.acrylic_alpha);
        if (a < 255)
            bg = dgui::Color::rgba(pal.background.r, pal.background.g, pal.background.b, a);
    }
    dl.rect_filled(P, 12, bg);
    // Inset by half the line's width so the stroke stays inside the panel; the radius shrinks by
    // the same 0.5 to keep the corners concentric.
    dl.rect({P.x0 + 0.5f, P.y0 + 0.5f, P.x1 - 0.5f, P.y1 - 0.5f}, 11.5f, box_color(pal.panel_edge),
            1.0f);
    if (v.files_over)
        dl.rect({P.x0 + 2, P.y0 + 2, P.x1 - 2, P.y1 - 2}, 10, box_color(pal.accent), 2.0f);
    const float res = header_reserve(P.width());
    // Kept in the view for later steps. The drag area ends 8 before the reserved controls, so it
    // does not overlap the buttons.
    v.header_drag_rect = {P.x0 + 8, P.y0, P.x1 - res - 8, P.y0 + kHeaderBand};
    v.list_rect = {P.x0, P.y0 + kTabBand, P.x1, P.y1 - kFooterBand};
    for (float y : {P.y0 + kHeaderBand, P.y1 - kFooterBand})
        dl.line({P.x0 + 12, y}, {P.x1 - 12, y}, box_color(pal.divider), 1.0f);
}

void draw_header(PanelView& v, PanelFrame& f, dgui::DrawListPainter& dl) {
    const BoxPalette& pal = *v.palette;
    const dgui::Rect& P = v.panel_rect;
    const float L = P.x0, T = P.y0, R = P.x1, W = P.width();
    const float yc = T + 25;
    const float res = header_reserve(W);
    const dgui::Color white = dgui::Color::rgb(255, 255, 255);

    // Badge.
    fill(dl, {L + 14, yc - 12, L + 38, yc + 12}, pal.accent, 7);
    // The badge is drawn from strokes: a small box with a line across its middle.
    outline(dl, {L + 20, yc - 6, L + 32, yc + 6}, white, 2, 1.3f);
    dl.line({L + 20, yc}, {L + 32, yc}, white, 1.3f);
    // Title.
    paint_text_line(dl, "rariv", L + 48, yc, std::max(R - res - 8 - (L + 48), 24.0f), 13.5f,
                    box_color(pal.text_strong));

    // The four buttons, right to left.
    const bool blocked = v.input_blocked;
    // Buttons are 26 wide and 30 apart, which leaves gaps of 4; all are measured from the right
    // edge, so they keep their places when the panel is resized.
    const dgui::Rect close{R - 34, yc - 14, R - 8, yc + 14};
    const dgui::Rect more{R - 64, yc - 14, R - 38, yc + 14};
    const dgui::Rect display{R - 94, yc - 14, R - 68, yc + 14};
    const dgui::Rect view{R - 124, yc - 14, R - 98, yc + 14};
    // `icon_button` stands first in the condition on purpose: it is called even while input is
    // blocked, and only its click is dropped. With the operands swapped the button would vanish
    // while blocked.
    if (icon_button("##close", close, IconGlyph::Close, pal) && !blocked)
        v.panel.pending_actions.push_back(act::ClosePanel{});
    if (icon_button("##more", more, IconGlyph::More, pal) && !blocked) {
        auto entries = more_menu_items(v.model.config(), v.window.desktop_blurs);
        // Measured before the entries are moved into the menu. The menu's right edge is then put
        // on the button's, hence `more.x1 - w`.
        const float w = width_of_menu(entries, 170);
        open_menu(v.panel, std::move(entries), "更多操作", more.x1 - w, T + 41, w);
    }
    if (icon_button("##display", display, IconGlyph::Sliders, pal) && !blocked) {
        auto entries = display_entries(v.model.config());
        const float w = width_of_menu(entries, 150);
        open_menu(v.panel, std::move(entries), "显示", display.x1 - w, T + 41, w);
    }
    // The icon shows the mode in use, not the one a click leads to.
    const bool list = v.model.config().view_mode == dad::ViewMode::list;
    if (icon_button("##view", view, list ? IconGlyph::List : IconGlyph::Grid, pal) && !blocked)
        v.panel.pending_actions.push_back(act::ToggleViewMode{});
    // Runs down the middle of the gap between the display button (ending at R - 68) and the more
    // button (starting at R - 64).
    dl.line({R - 66, T + 15}, {R - 66, T + 35}, box_color(pal.divider), 1.0f);

    // Sort control.
    const float h = sort_half_width(W);
    // Ends 4 left of the view button and grows to the left: 82 wide in a wide header, 26 in a
    // narrow one.
    const dgui::Rect sort{R - 128 - 2 * h, yc - 14, R - 128, yc + 14};
    ImGui::SetCursorScreenPos(iv(sort.x0, sort.y0));
    // Submitted before anything is painted, because the hover state picks the colours below.
    const bool sort_clicked = ImGui::InvisibleButton("##sort", iv(sort.width(), sort.height()));
    const bool sort_hover = ImGui::IsItemHovered();
    if (W >= kWideHeader) {
        fill(dl, sort, pal.background_alt, 5);
        outline(dl, sort, box_color(pal.border), 5, 1.0f);
        paint_text_line(dl, "排序", sort.x0 + 10, yc, sort.width() - 20, 11.0f,
                        box_color(pal.text));
        const float cx = sort.x1 - 11, cy = yc + 1;
        const dgui::Color c = box_color(pal.text_faint);
        dl.line({cx - 3.2f, cy - 1.6f}, {cx, cy + 1.6f}, c, 1.2f);
        dl.line({cx, cy + 1.6f}, {cx + 3.2f, cy - 1.6f}, c, 1.2f);
    } else {
        if (sort_hover)
            fill(dl, sort, pal.hover, 6);
        const float cx = (sort.x0 + sort.x1) / 2;
        paint_glyph(dl, {cx - 7.5f, yc - 7.5f, cx + 7.5f, yc + 7.5f}, MenuGlyph::SortDirection,
                    box_color(sort_hover ? pal.text_strong : pal.text));
    }
    if (sort_hover) {
        outline(dl, sort, box_color(pal.accent), 5, 1.0f);
        dgui::tooltip_wrapped("排序方式");
    }
    if (sort_clicked && !blocked)
        open_menu(v.panel, sort_menu_entries(v.model.config()), "排序方式", sort.x0, T + 42, 188);

    if (v.pointer && contains_closed(v.header_drag_rect, {v.pointer->x, v.pointer->y}))
        f.cursor = dgui::PointerShape::grab;
}

// The visible items are rebuilt last, once the search text is empty, and the selection goes with
// the old result.
void clear_search(ItemModel& model) {
    model.search.clear();
    model.selection.clear();
    model.refresh_visible();
}

void draw_search(PanelView& v, dgui::DrawListPainter& dl) {
    const BoxPalette& pal = *v.palette;
    const dgui::Rect& P = v.panel_rect;
    const float L = P.x0, T = P.y0, R = P.x1;
    const dgui::Rect box{L + 12, T + 55, R - 12, T + 85};
    const float ys = T + 70;
    fill(dl, box, pal.background_alt, 7);
    outline(dl, box, box_color(pal.border), 7, 1.0f);
    const dgui::Color faint = box_color(pal.text_faint);
    dl.circle({L + 28, ys - 1}, 4.5f, faint, 1.3f);
    dl.line({L + 28 + 3.2f, ys - 1 + 3.2f}, {L + 28 + 6.5f, ys - 1 + 6.5f}, faint, 1.3f);

    dgui::LineEditStyle st;
    st.em = 12.5f;
    st.text = box_color(pal.text_strong);
    st.hint = box_color(pal.text_faint);
    st.margin = {0, 0};
    // The edit that holds the keyboard puts back, on Esc, the text it had when it took it:
    // after Esc emptied the search it lets the keyboard go first.
    if (std::exchange(v.panel.search_escaped, false) &&
        ImGui::GetActiveID() == ImGui::GetID("##search"))
        ImGui::ClearActiveID();
    // One-shot request: it is read and cleared here, so the edit is asked to take the keyboard in
    // one frame and can lose it again later.
    const bool take = v.panel.focus_search;
    v.panel.focus_search = false;
    // Edits `v.model.search` in place, so a change needs no copying back.
    const auto res = dgui::line_edit("##search", {L + 42, T + 57, R - 70, T + 83}, v.model.search,
                                     "搜索文件名或扩展名…", st, take);
    if (res.changed) {
        v.model.selection.clear();
        v.model.refresh_visible();
    }
    v.search_focused = res.focused;
    // Painted after the edit, which tells whether it has the focus, and over the plain border.
    if (res.focused)
        outline(dl, box, box_color(scale_bytes(pal.accent, 0.65f)), 7, 1.0f);
    // The clear cross shows while there is text, the shortcut hint while the field is empty and
    // unfocused; an empty focused field shows neither. Both start right of R - 70, where the edit
    // ends, so they do not cover the text.
    if (!v.model.search.empty()) {
        const dgui::Rect clear{R - 37, ys - 9, R - 19, ys + 9};
        if (icon_button("##search-clear", clear, IconGlyph::Close, pal) && !v.input_blocked)
            clear_search(v.model);
    } else if (!res.focused) {
        const dgui::Rect badge{R - 57, ys - 9, R - 19, ys + 9};
        fill(dl, badge, pal.background, 4);
        outline(dl, badge, box_color(pal.border), 4, 1.0f);
        paint_text_centred(dl, "Ctrl F", badge, 9.0f, box_color(pal.text_faint));
    }
}

}  // namespace

// The order of the calls is both the paint order and the data order, so moving one can hide a
// layer or use a stale rectangle.
void draw_box_panel(PanelView& v, PanelFrame& f) {
    dgui::DrawListPainter dl(ImGui::GetWindowDrawList());
    const dgui::Rect& P = v.panel_rect;
    draw_frame(v, dl);
    draw_header(v, f, dl);
    draw_search(v, dl);
    draw_tab_bar(v, f, {P.x0, P.y0 + kSearchBand, P.x1, P.y0 + kTabBand});
    // Tested after draw_search, so a key typed in this frame already counts.
    if (!v.model.visible.empty())
        draw_item_list(v, f, v.list_rect);
    else
        draw_empty_state(v);
    draw_footer(v);
    if (v.drags.ghost)
        update_ghost_icon(*v.drags.ghost, v.icons.cache, v.icons.loader);
    resize_cursor(v, f);
    // The body above may have opened a menu this frame: it shows in the layer at once.
    std::optional<dgui::PopupLayer> layer;
    // The layer lasts until the function returns, even if a choice closes the menu before that, so
    // the dialog and toast are still drawn inside it.
    if (v.panel.menu || v.panel.dialog)
        layer.emplace("##box-popups");
    // Called without a menu too: it then clears the stored menu rectangle.
    draw_menu_popup(v, f);
    draw_dialog(v, f);
    draw_toast(v);
}

std::string panel_view_texts() {
    // The built-in categories' labels name the tabs of a new user's panel.
    std::string labels;
    for (const auto& c : dad::builtin_categories())
        labels += c.label + " ";
    // Header and search texts are repeated by hand here, so a changed label must be changed in
    // both places; the other views supply their own.
    return labels +
           "rariv 排序 排序方式 更多操作 显示 显示时间 显示大小 显示文件夹 隐藏扩展名 名称 "
           "修改时间 "
           "大小 类型 当前：升序 · 点此改为降序 当前：降序 · 点此改为升序 搜索文件名或扩展名… Ctrl "
           "F " +
           footer_texts() + dialog_texts() + tab_bar_texts() + menu_texts() + item_row_texts();
}

}  // namespace doz::box
