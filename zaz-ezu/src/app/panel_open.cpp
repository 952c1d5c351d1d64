/*
 * Turns each frame's pointer, button and Esc state into edges, and from those decides when the
 * panel opens or closes. press_bookkeeping comes first: it compares with the last frame and
 * records in PressState where a press began and whether it became part of a drag or a menu.
 * open_close_rules then reads those records, so a release is judged by its whole press. panel_keys
 * handles the window's key events and shares Esc with the polled path through `esc_polled_frame`.
 */
#include "app/panel_open.hpp"

#include <algorithm>

namespace doz::box {

// Sides are tested before corners, and the inner line of a band belongs to both, so there the side
// wins: for a rectangle from 0 to 100, (5, 3) is Top and (4, 3) is TopLeft.
std::optional<ResizeEdge> panel_edge_hit(const dgui::Rect& r, float x, float y) {
    constexpr float band = 5;
    const float l = r.x0 + band, rr = r.x1 - band, t = r.y0 + band, b = r.y1 - band;
    const bool mid_x = x >= l && x <= rr, mid_y = y >= t && y <= b;
    const bool at_l = r.x0 <= x && x <= l, at_r = rr <= x && x <= r.x1;
    const bool at_t = r.y0 <= y && y <= t, at_b = b <= y && y <= r.y1;
    if (mid_x && at_t)
        return ResizeEdge::Top;
    if (mid_x && at_b)
        return ResizeEdge::Bottom;
    if (at_l && mid_y)
        return ResizeEdge::Left;
    if (at_r && mid_y)
        return ResizeEdge::Right;
    if (at_l && at_t)
        return ResizeEdge::TopLeft;
    if (at_r && at_t)
        return ResizeEdge::TopRight;
    if (at_l && at_b)
        return ResizeEdge::BottomLeft;
    if (at_r && at_b)
        return ResizeEdge::BottomRight;
    return std::nullopt;
}

PressFrame press_bookkeeping(PressState& press, const PanelState& panel, const PanelWindow& window,
                             const Drags& drags, std::optional<dgui::Vec2> p, bool down,
                             bool press_again, bool esc_down, const dgui::Rect& panel_rect) {
    PressFrame f;
    f.p = p;
    // A drag holds the pointer: the tile hears no crossing, so the update tells it.
    f.tile_hovered = tile_shared().tile_hover_flag.load() || drags.over_tile;
    f.in_panel = p && contains_closed(panel_rect, {p->x, p->y});
    f.down = down;
    f.pressed = down && (!press.was_down || press_again);
    f.released = !down && press.was_down;
    f.esc_pressed = esc_down && !press.esc_was_down;
    // Where the press began is kept until the next press, so one that starts inside and is
    // released outside is no click outside. `busy` is cleared before the test below, which can set
    // it again in this same frame.
    if (f.pressed) {
        const bool in_menu =
            window.menu_rect && p && contains_closed(*window.menu_rect, {p->x, p->y});
        press.inside = f.tile_hovered || f.in_panel || in_menu;
        press.busy = false;
    }
    // Files dragged over the window ride on a press that began elsewhere: its release
    // drops them and is no click outside (closing would park the window the drop is for).
    if (down && (window.pointer.header_drag || window.pointer.resize || drags.item ||
                 panel.tab_drag || panel.menu || drags.files_hovered))
        press.busy = true;
    press.was_down = down;
    press.esc_was_down = esc_down;
    return f;
}

namespace {

// Esc closes what is on top: the dialog, the menu, then the search's text, then the panel.
// The polled key and the window's key event take the same steps, so which of them sees a
// press first does not matter.
void escape_top(BoxApp& app) {
    if (app.panel.dialog) {
        app.panel.dialog.reset();
    } else if (app.panel.menu) {
        app.panel.menu.reset();
    } else if (!app.model.search.empty()) {
        app.model.search.clear();
        app.model.selection.clear();
        app.model.refresh_visible();
        app.panel.search_escaped = true;
    } else {
        app.close_panel();
    }
}

void open_rules(BoxApp& app, const PressFrame& f, int64_t now) {
    if (f.esc_pressed) {
        // The frame number lets panel_keys recognize the key event of this same press and skip it.
        app.press.esc_polled_frame = app.timers.frames;
        escape_top(app);
        return;
    }
    if (f.released && app.model.config().close_on_outside && !app.press.inside && !app.press.busy) {
        if (!f.tile_hovered && !app.panel.dialog) {
            app.close_panel();
            return;
        }
        // Over the tile the leave timer below resets; with a dialog open it runs on.
    }
    // An item drag counts as being inside. Its pin also keeps the leave timer from running after
    // the drag ends with the cursor elsewhere, for as long as the pin stays set.
    if (f.tile_hovered || f.in_panel || app.drags.item) {
        app.press.outside_since.reset();
        if (app.drags.item)
            app.window.pinned = true;
    } else if (!app.panel.tab_drag && !app.window.pointer.header_drag && !app.panel.menu &&
               !app.panel.dialog && !app.window.pinned) {
        // The first frame outside only starts the timer: left at 1000 ms, the panel closes in the
        // first frame at 1320 or later. Coming back resets it, so the count starts over.
        if (!app.press.outside_since)
            app.press.outside_since = now;
        if (now - *app.press.outside_since >= kLeaveCloseMs)
            app.close_panel();
    } else {
        app.press.outside_since.reset();
    }
}

// `hover_open_held` blocks opening until the pointer has left the tile. The timer runs whatever
// the open mode, but after 110 ms it opens the panel only in hover mode or with a drag over the
// tile.
void closed_rules(BoxApp& app, const PressFrame& f, int64_t now) {
    if (!f.tile_hovered) {
        app.press.hover_open_since.reset();
        app.press.hover_open_held = false;
        return;
    }
    if (app.press.hover_open_held)
        return;
    if (!app.press.hover_open_since)
        app.press.hover_open_since = now;
    if ((app.model.config().open_mode == dad::OpenMode::hover || app.drags.over_tile) &&
        now - *app.press.hover_open_since >= kHoverOpenMs)
        app.open_panel(false);
}

void move_selection(ItemModel& model, PanelState& panel, int step) {
    const auto& rows = model.visible;
    if (rows.empty())
        return;
    int i = 0;
    if (!model.selection.empty()) {
        const auto& first = *model.selection.begin();
        for (size_t k = 0; k < rows.size(); ++k) {
            if (same_path(rows[k].entry->path, first)) {
                i = int(k);
                break;
            }
        }
    }
    const int j = std::clamp(i + step, 0, int(rows.size()) - 1);
    const VisibleItem row = rows[size_t(j)];
    // A plain click on a selected row takes it out: start from nothing so the row ends
    // up selected alone, also when it already was (the last row and Down).
    model.selection.clear();
    model.click_select(row, false, false);
    // Rows are taken as evenly spaced by index, with 100 left above the chosen one: in a list, row
    // 10 scrolls to 340 - 100 = 240, while row 2 stays at 0.
    const float pitch = model.config().view_mode == dad::ViewMode::grid ? 94.0f : 34.0f;
    panel.scroll = std::max(float(j) * pitch - 100.0f, 0.0f);
}

std::string paths_text(const Paths& paths) {
    std::string out;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i)
            out += "\n";
        auto u8 = paths[i].u8string();
        out.append(reinterpret_cast<const char*>(u8.data()), u8.size());
    }
    return out;
}

}  // namespace

void open_close_rules(BoxApp& app, const PressFrame& f, int64_t now_ms) {
    if (app.window.open) {
        // A press without a known position counts as outside the menu. The menu closes before the
        // rules run, but press_bookkeeping has already marked this press busy because the menu was
        // open, so its release does not close the panel as a click outside.
        if (f.pressed && app.panel.menu &&
            (!f.p || !app.window.menu_rect ||
             !contains_closed(*app.window.menu_rect, {f.p->x, f.p->y})))
            app.panel.menu.reset();
        open_rules(app, f, now_ms);
    } else {
        closed_rules(app, f, now_ms);
    }
}

void panel_keys(BoxApp& app, const std::vector<BoxKey>& keys) {
    for (const BoxKey& k : keys) {
        // Asked again for each key, as an Esc earlier in the same batch may have closed the panel.
        if (!app.window.open)
            return;
        if (k.code == BoxKey::Code::escape) {
            // With Esc polled in frame 40, the first event in frame 40 or 41 is skipped; one in
            // frame 42 acts by itself.
            if (app.press.esc_polled_frame &&
                app.timers.frames - *app.press.esc_polled_frame <= 1) {
                app.press.esc_polled_frame.reset();  // the same press, already handled
                continue;
            }
            escape_top(app);
            continue;
        }
        if (app.panel.dialog || app.panel.menu || app.panel.search_focused)
            continue;
        const auto& sel = app.model.selection;
        switch (k.code) {
            case BoxKey::Code::a:
                if (k.ctrl)
                    app.model.select_all();
                break;
            case BoxKey::Code::c:
                if (k.ctrl && !sel.empty()) {
                    copy_to_clipboard(app, paths_text(app.model.selection_paths()), "已复制路径");
                }
                break;
            case BoxKey::Code::f:
                if (k.ctrl)
                    app.panel.focus_search = true;
                break;
            case BoxKey::Code::down:
                move_selection(app.model, app.panel, 1);
                break;
            case BoxKey::Code::up:
                move_selection(app.model, app.panel, -1);
                break;
            case BoxKey::Code::enter:
                // Queued rather than run here. Enter and F2 take only the first selected path,
                // Delete takes them all.
                if (!sel.empty())
                    app.panel.pending_actions.push_back(
                        act::Open{app.model.selection_paths().front()});
                break;
            case BoxKey::Code::del:
                if (!sel.empty())
                    app.panel.pending_actions.push_back(
                        act::AskDelete{app.model.selection_paths()});
                break;
            case BoxKey::Code::f2:
                if (!sel.empty())
                    app.panel.pending_actions.push_back(
                        act::BeginRename{app.model.selection_paths().front()});
                break;
            default:
                break;
        }
    }
}

}  // namespace doz::box
