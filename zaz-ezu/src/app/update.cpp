#include "app/update.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "app/drag_drop.hpp"
#include "app/panel_open.hpp"
#include "layout/dock.hpp"
#include "options/box_settings.hpp"
#include "tile/tile_shared.hpp"

namespace doz::box {

namespace {

const char* tf(bool b) {
    return b ? "true" : "false";
}

bool elapsed(int64_t now, int64_t since, int64_t ms) {
    // An instant later than now counts as no time elapsed.
    return now >= since && now - since >= ms;
}

std::string slot_text(const std::optional<SlotInfo>& s) {
    if (!s)
        return "None";
    return fmt::format("Some(n={} left={} limit={} bar_h={})", s->n, s->left, s->limit, s->bar_h);
}

std::string pos_text(const std::optional<dgui::Vec2>& p) {
    if (!p)
        return "None";
    return fmt::format("Some([{:.1f}, {:.1f}])", p->x, p->y);
}

dgui::Rect round_to_pixels(const dgui::Rect& r, float scale) {
    auto px = [scale](float v) { return float(std::round(double(v) * scale) / scale); };
    return {px(r.x0), px(r.y0), px(r.x1), px(r.y1)};
}

void step_scale(PanelWindow& window, const TaskbarState& taskbar, const BoxEnv& env,
                BoxPort& port) {
    std::optional<float> factor;
    if (taskbar.slot && taskbar.slot->dpi)
        factor = taskbar.slot->dpi;
    else
        factor = env.slot_cached ? env.slot_cached() : box_slot_cached();
    window.scale = box_scale(port.window_dpi(), port.system_dpi(), factor);
    if (std::fabs(port.points_per_pixel() - window.scale) > 0.001f)
        port.set_points_per_pixel(window.scale);
}

void step_show_signal(BoxApp& app) {
    const uint64_t stamp = box_show_stamp_ms(app.env.data_dir);
    if (stamp == app.window.show_stamp_ms)
        return;
    app.window.show_stamp_ms = stamp;
    if (!app.window.show_seen) {
        app.window.show_seen = true;
        app.open_panel(true);
    } else if (app.window.open) {
        app.close_panel();
    } else {
        app.open_panel(true);
    }
}

void timers(BoxApp& app, int64_t T, const std::optional<DockFacts>& dock) {
    const auto& dir = app.env.data_dir;
    app.take_listings();
    take_batch(app);
    if (elapsed(T, app.timers.host_alive_at, kHeartbeatMs)) {
        app.timers.host_alive_at = T;
        write_host_alive(dir);
    }
    if (app.timers.save_requested_at && elapsed(T, *app.timers.save_requested_at, kDelayedSaveMs)) {
        app.timers.save_requested_at.reset();
        app.save_box_options();
    }
    if (elapsed(T, app.timers.stamp_polled_at, kStampPollMs)) {
        app.timers.stamp_polled_at = T;
        // A batch under way writes the file; its end tells whether anyone else did.
        if (!app.workers.batch.busy() && organizer_toml_stamp() != app.model.organizer_stamp)
            app.reload_box_options();
        app.taskbar.button_size = app.taskbar.settings_reader.load().button_size();
        if (!app.timers.enum_windows_at || elapsed(T, *app.timers.enum_windows_at, 1000)) {
            app.timers.enum_windows_at = T;
            app.port.prepare_own_windows();
        }
        tile_shared().taskbar_autohide.store(app.model.config().enabled && dock && dock->autohides);
        if (app.window.open && elapsed(T, app.listing.loaded_at, 1200))
            app.request_reload();
        // Icons decoded (or dropped) since the last look left their buffers free in the
        // heap.
        if (app.icons.cache.size() != app.icons.at_trim) {
            app.icons.at_trim = app.icons.cache.size();
            app.trim_memory();
        }
    }
    if (app.window.geometry && elapsed(T, app.timers.ui_saved_at, kUiFileMs)) {
        app.timers.ui_saved_at = T;
        write_box_ui(dir, app.window.pos,
                     {app.window.geometry->tile.x0, app.window.geometry->tile.y0},
                     app.window.scale);
    }
    if (!app.timers.slot_read_at || elapsed(T, *app.timers.slot_read_at, kSlotReadMs)) {
        app.timers.slot_read_at = T;
        app.timers.slot_news->store(false);
        if (auto s = app.taskbar.slot_reader.read(dir, std::chrono::system_clock::now());
            s && s->age.secs < 600)
            app.taskbar.slot = s;
    }
}

void traces(BoxApp& app, bool lbutton) {
    if (lbutton != app.press.traced_down) {
        app.press.traced_down = lbutton;
        app.trace(lbutton ? "mouse down" : "mouse up");
    }
    const std::array<uint8_t, 4> st{uint8_t(app.window.open), uint8_t(app.window.ui_shown),
                                    uint8_t(app.window.geometry.has_value()),
                                    uint8_t(app.window.pinned)};
    if (st != app.window.traced_state) {
        app.window.traced_state = st;
        app.trace(fmt::format("state open={} shown={} geo={} pinned={}", tf(st[0]), tf(st[1]),
                              tf(st[2]), tf(st[3])));
    }
}

void hide_tile(BoxTile& tile, BoxPort& port) {
    tile_shared().tile_visible.store(false);
    if (tile.shown) {
        tile.shown = false;
        port.tile_hide();
    }
}

void park(PanelWindow& window, FrameTimers& timers, BoxPort& port) {
    port.hear_desktop_input(false);
    // An unmap: the window manager may move a window placed far off the screen back.
    if (window.placement.placed || port.panel_rect_px())
        port.park_panel();
    window.placement.placed = false;
    port.request_redraw_after(kPaceNoTaskbarMs);
    timers.last_redraw_ms = kPaceNoTaskbarMs;
}

struct FrameGeometry {
    dgui::Rect tile, panel, header;
    bool away = false;
    DockEdge edge = DockEdge::bottom;  // the side the panel opens from
};

constexpr const char* kFloatingNote =
    "no dock window found: the tile floats in the bottom-right corner of the work area";

// Says once, each time the tile starts to float, why it does.
void note_floating(BoxApp& app, bool floats) {
    if (floats && !app.tile.floats) {
        std::fprintf(stderr, "[zaz-ezu] %s\n", kFloatingNote);
        app.trace(kFloatingNote);
    }
    app.tile.floats = floats;
}

// The taskbar step: the frame's rectangles, or nullopt when the frame ended parked.
std::optional<FrameGeometry> step_geometry(BoxApp& app, const std::optional<DockFacts>& dock,
                                           const dgui::IRect& screen) {
    const bool enabled = app.model.config().enabled;
    const float sw = float(screen.w) / app.window.scale;
    const float sh = float(screen.h) / app.window.scale;
    if (enabled) {
        FrameGeometry g;
        const bool docked = dock && dock->pixels.bar.x1 > dock->pixels.bar.x0 &&
                            dock->pixels.bar.y1 > dock->pixels.bar.y0;
        note_floating(app, !docked);
        if (docked) {
            const dgui::Rect& b = dock->pixels.bar;
            g.away = dock_away(dgui::IRect::from_edges(int(b.x0), int(b.y0), int(b.x1), int(b.y1)),
                               dock->edge, screen);
            g.edge = dock->edge;
            TileAnchor a = anchor_tile(dock->pixels, app.window.scale, app.taskbar.button_size,
                                       app.taskbar.slot, dock->edge);
            const float x = a.tile.x0;
            if (app.tile.traced_anchor && std::fabs(*app.tile.traced_anchor - x) > 0.5f)
                app.trace(fmt::format("anchor -> {:.1f} (limit={:.1f} slot={} scale={})", x,
                                      a.right_limit, slot_text(app.taskbar.slot),
                                      app.window.scale));
            app.tile.traced_anchor = x;
            g.tile = a.tile;
        } else {
            const dgui::IRect wa = app.port.work_area_px().value_or(screen);
            const float s = app.window.scale;
            g.tile = floating_tile(
                {float(wa.x) / s, float(wa.y) / s, float(wa.right()) / s, float(wa.bottom()) / s},
                app.taskbar.button_size);
        }
        const dgui::Size size =
            panel_size(sw, sh, app.model.config().panel_width, app.model.config().panel_height);
        g.panel = panel_rect(sw, sh, size, app.window.pos, app.window.open, app.window.geometry,
                             g.tile, g.edge);
        g.header = header_strip(g.panel);
        set_no_reserve(app.env.data_dir, false);
        app.window.ui_shown = true;
        if (g.away && !app.window.open) {
            app.window.ui_shown = false;
            tile_update(app, g.tile, app.window.scale, false, false);
            park(app.window, app.timers, app.port);
            return std::nullopt;
        }
        return g;
    }
    // The organizer is off.
    set_no_reserve(app.env.data_dir, true);
    app.window.ui_shown = false;
    hide_tile(app.tile, app.port);
    park(app.window, app.timers, app.port);
    return std::nullopt;
}

// The primary button as the press rules take it: the panel window's own change when it
// has one this frame, at the place and time it happened; else the polled state, now and
// where the pointer is.
struct PrimaryButton {
    bool down = false;
    std::optional<dgui::Vec2> at;  // screen points; unset: the polled pointer
    int64_t age_ms = 0;
    // The window's press of a button polling saw down already, read where the pointer had
    // gone by then: the press is taken again where it happened.
    bool press_again = false;
    bool from_window = false;  // the change is the panel window's own event
};

PrimaryButton primary_button(PressState& press, const PanelWindow& window, const BoxFrameInput& in,
                             const PolledInput& polled) {
    if (in.primary) {
        const WindowButton& b = *in.primary;
        const bool again = b.down && !press.window_down && press.was_down;
        press.window_down = b.down;
        PrimaryButton out{b.down, std::nullopt, b.age_ms, again, true};
        // A drag moves the window, and the event's place counts from where it stood then.
        if (b.down || (!window.pointer.header_drag && !window.pointer.resize))
            out.at = dgui::Vec2{window.origin.x + b.x, window.origin.y + b.y};
        return out;
    }
    // A press the window saw holds until the window hands out its release, unless nothing
    // is queued while the desktop has the button up: the release went to another window.
    if (!in.input_queued && !polled.primary)
        press.window_down = false;
    return {polled.primary || press.window_down, std::nullopt, 0};
}

void step_pointer(BoxApp& app, const PressFrame& f, FrameGeometry& g, float sw, float sh,
                  int64_t now, bool from_window) {
    if (!app.window.open) {
        app.window.pointer.clear();
        return;
    }
    PanelPointerInput in;
    in.p = f.p;
    in.pressed = f.pressed;
    in.held = f.down;
    in.released = f.released;
    in.dialog_or_menu = app.panel.dialog || app.panel.menu;
    in.now_ms = now;
    in.from_window = from_window;
    if (f.p && !(app.window.scrollbar_rect &&
                 contains_closed(*app.window.scrollbar_rect, {f.p->x, f.p->y})))
        in.edge = panel_edge_hit(g.panel, f.p->x, f.p->y);
    PanelPlace place{app.window.pos, app.model.config().panel_width,
                     app.model.config().panel_height};
    const auto ev = app.window.pointer.step(in, g.panel, g.header, place, sw, sh);
    app.window.pos = place.panel_pos;
    app.model.config().panel_width = place.panel_width;
    app.model.config().panel_height = place.panel_height;
    if (ev.drag_started || ev.resize_started)
        app.press.busy = true;
    if (ev.drag_started)
        app.trace("panel drag start");
    if (ev.drag_ended)
        app.trace(fmt::format("panel drag end at {}", pos_text(app.window.pos)));
    if (ev.resize_ended)
        app.save_box_options();
    if (ev.sent_back) {
        app.window.geometry.reset();
        app.set_toast("已回到任务栏按钮上方");
    }
    if (ev.drag_started || app.window.pointer.header_drag || app.window.pointer.resize ||
        ev.sent_back) {
        // This frame places the panel where the pointer step put it.
        const dgui::Size size =
            panel_size(sw, sh, app.model.config().panel_width, app.model.config().panel_height);
        g.panel = panel_rect(sw, sh, size, app.window.pos, app.window.open && !ev.sent_back,
                             app.window.geometry, g.tile, g.edge);
        g.header = header_strip(g.panel);
    }
}

void step_placement(PanelWindow& window, BoxPort& port, bool enabled, const FrameGeometry& g) {
    const bool visible = window.open && window.ui_shown && enabled;
    if (visible) {
        const dgui::Rect r = round_to_pixels(g.panel, window.scale);
        const bool keep = window.pointer.header_drag.has_value();
        if (auto m =
                window.placement.place(r, window.scale, keep, [&] { return port.panel_rect_px(); }))
            port.place_panel(*m);
        window.origin = {r.x0, r.y0};
        if (auto real = port.panel_rect_px()) {
            window.origin = {float(real->x) / window.scale, float(real->y) / window.scale};
            if (float(real->x) >= kParkedTest) {
                const dgui::IPoint c{(real->x + real->right()) / 2, (real->y + real->bottom()) / 2};
                auto hit = port.window_at(c);
                if (hit && hit->id != window.id && !hit->own)
                    port.raise_panel();
            }
        }
    } else if (window.placement.placed) {
        port.park_panel();
        window.placement.placed = false;
    }
    window.geometry = PanelGeometry{g.tile, g.panel, g.header, g.away};
}

void step_view(BoxApp& app, const FrameGeometry& g, const std::optional<dgui::Vec2>& p,
               const PressFrame& f) {
    const BoxPalette pal = box_palette(app.port.dark_theme());
    if (!(app.window.open && app.window.ui_shown && app.model.config().enabled))
        return;
    PanelView v = app.panel_view();
    v.drop_target_category = app.drags.target_category;
    v.drop_target_folder = app.drags.target_folder;
    v.palette = &pal;
    const float ox = app.window.origin.x, oy = app.window.origin.y;
    v.panel_rect = {g.panel.x0 - ox, g.panel.y0 - oy, g.panel.x1 - ox, g.panel.y1 - oy};
    v.header_drag_rect = {g.header.x0 - ox, g.header.y0 - oy, g.header.x1 - ox, g.header.y1 - oy};
    v.list_rect = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    if (p)
        v.pointer = dgui::Vec2{p->x - ox, p->y - oy};
    v.primary_down = f.down;
    if (f.pressed && f.p)
        v.primary_pressed_at = dgui::Vec2{f.p->x - ox, f.p->y - oy};
    v.panel_open = app.window.open;
    v.files_over = app.drags.files_hovered;
    v.desktop_blurs = app.window.desktop_blurs;
    v.pinned = app.window.pinned;
    v.input_blocked = app.panel.dialog || app.panel.menu;
    app.port.draw_panel(v);
    app.drags.tab_areas = std::move(v.tab_drop_areas);
    app.drags.folder_areas = std::move(v.folder_drop_areas);
    app.drags.target_folder = std::move(v.drop_target_folder);
    // An item the drawing saw dragged out of the list starts the item drag.
    if (v.drag_source)
        start_item_drag(app, v.drag_source->first, v.drag_source->second);
    auto to_screen = [&](const std::optional<dgui::Rect>& r) -> std::optional<dgui::Rect> {
        if (!r)
            return std::nullopt;
        return dgui::Rect{r->x0 + ox, r->y0 + oy, r->x1 + ox, r->y1 + oy};
    };
    app.window.menu_rect = to_screen(v.menu_rect);
    app.window.scrollbar_rect = to_screen(v.scrollbar_rect);
    app.panel.search_focused = v.search_focused;
}

}  // namespace

void tile_update(BoxApp& app, const dgui::Rect& rect, float scale, bool open, bool visible) {
    BoxTile& t = app.tile;
    if (t.exists && app.port.tile_exists()) {
        TileShared& s = tile_shared();
        if (s.tile_owner.load() == 0 && !s.bar_moving.load())
            app.port.tile_own_to_taskbar();
    } else {
        app.trace("tile window gone; recreating");
        t = BoxTile{};
        t.exists = app.port.tile_create();
        if (!t.exists)
            return;
    }
    const dgui::IRect r = tile_pixel_rect(rect, scale);
    tile_shared().tile_visible.store(visible);
    if (visible != t.shown) {
        t.shown = visible;
        if (!visible) {
            app.port.tile_hide();
            return;
        }
        app.port.tile_show();
    } else if (!visible) {
        return;
    }
    if (!t.placed || r != t.rect) {
        t.rect = r;
        t.placed = true;
        app.port.tile_place(r);
    }
    const bool hover = tile_shared().tile_hover_flag.load();
    if (t.paint.current(open, hover, r.w, r.h))
        return;
    app.port.tile_paint(
        paint_tile(r.w, r.h, scale, open, hover, box_palette(app.port.dark_theme())));
    t.paint.record(open, hover, r.w, r.h);
}

int open_panel_pace(const FrameTimers& timers, const PressState& press, const PanelState& panel,
                    bool placed, int64_t now) {
    std::array<int64_t, 8> due{};
    size_t n = 0;
    due[n++] = timers.host_alive_at + kHeartbeatMs;
    due[n++] = timers.stamp_polled_at + kStampPollMs;
    // An unchanged slot file reads the same (only its age grows, which keeps the slot).
    if (!timers.slot_heard || timers.slot_news->load())
        due[n++] = timers.slot_read_at.value_or(now) + kSlotReadMs;
    if (placed)
        due[n++] = timers.ui_saved_at + kUiFileMs;
    if (timers.save_requested_at)
        due[n++] = *timers.save_requested_at + kDelayedSaveMs;
    if (press.outside_since)
        due[n++] = *press.outside_since + kLeaveCloseMs;
    if (panel.toast) {
        // Still until it starts to fade, then every frame until it is gone.
        const int64_t fade_at = panel.toast->set_at_ms + kToastLifeMs - kToastFadeMs;
        due[n++] = now >= fade_at ? now + kPaceActiveMs : fade_at;
    }
    const int64_t first = *std::min_element(due.begin(), due.begin() + n);
    // Timers due within one active frame of the first fire together, as they did when
    // the open panel ran every active frame.
    int64_t at = first;
    for (size_t i = 0; i < n; ++i) {
        if (due[i] <= first + kPaceActiveMs)
            at = std::max(at, due[i]);
    }
    return int(std::max<int64_t>(at - now, 1));
}

namespace {

// The panel window, once: false (with a slow retry) while it has no native id or cannot
// be prepared yet.
bool prepare_window_once(PanelWindow& window, FrameTimers& timers, BoxPort& port) {
    if (window.id != 0 && window.prepared)
        return true;
    if (window.id == 0)
        window.id = port.panel_native_id();
    if (window.id == 0 || !port.prepare_panel_window()) {
        port.request_redraw_after(kPaceNoWindowMs);
        timers.last_redraw_ms = kPaceNoWindowMs;
        return false;
    }
    window.prepared = true;
    return true;
}

// A press polling took first, where the pointer had gone by then, is forgotten before it
// is taken again.
void forget_stale_press(PanelPointer& pointer, const PrimaryButton& primary) {
    if (primary.press_again && !pointer.header_drag && !pointer.resize) {
        pointer.header_press.reset();
        pointer.pressed_edge.reset();
    }
}

// Files from the file manager open the panel and land where they are dropped.
void take_file_drops(BoxApp& app, const BoxFrameInput& in) {
    app.drags.files_hovered = in.files_hovered;
    if (app.drags.files_hovered && !app.window.open)
        app.open_panel(false);
    drop_files(app, in.dropped);
}

// The tile's window and what its clicks ask for.
void step_tile(BoxApp& app, const FrameGeometry& g) {
    tile_update(app, g.tile, app.window.scale, app.window.open,
                app.model.config().enabled && app.window.ui_shown && !g.away);
    TileShared& s = tile_shared();
    if (s.tile_clicked.exchange(false)) {
        if (app.window.open) {
            app.close_panel();
            app.press.hover_open_held = true;
            app.press.hover_open_since.reset();
        } else {
            app.open_panel(true);
        }
        app.trace("tile click");
    }
    if (s.tile_right_clicked.exchange(false))
        app.apply_action(act::TileMenu{});
}

// The actions the panel's drawing queued, in order.
void run_pending_actions(BoxApp& app) {
    std::vector<BoxAction> taken = std::move(app.panel.pending_actions);
    app.panel.pending_actions.clear();
    for (auto& a : taken)
        app.apply_action(std::move(a));
}

void finish_item_drag(BoxApp& app, bool primary_down) {
    end_item_drag_if_released(app, primary_down);
    take_drop_outcome(app);
    if (app.drags.ghost)
        app.port.show_drag_ghost(app.drags.ghost, box_palette(app.port.dark_theme()));
}

// The one redraw request that ends a frame: every active frame while something moves or
// the desktop's input cannot be heard, the open panel's timers, near the tile, else idle.
void pace_next_frame(BoxApp& app, const FrameGeometry& g, const std::optional<dgui::Vec2>& p) {
    BoxPort& port = app.port;
    const bool heard = port.hear_desktop_input(app.window.open || app.drags.item.has_value());
    int pace = kPaceIdleMs;
    if (app.drags.item || (app.window.open && !heard)) {
        pace = kPaceActiveMs;
    } else if (app.window.open) {
        pace = open_panel_pace(app.timers, app.press, app.panel, app.window.geometry.has_value(),
                               port.steady_ms());
    } else if (p) {
        dgui::Rect near{g.tile.x0 - kNearTilePoints, g.tile.y0 - kNearTilePoints,
                        g.tile.x1 + kNearTilePoints, g.tile.y1 + kNearTilePoints};
        if (contains_closed(near, {p->x, p->y}))
            pace = kPaceNearMs;
    }
    port.request_redraw_after(pace);
    app.timers.last_redraw_ms = pace;
}

}  // namespace

void box_update(BoxApp& app, const BoxFrameInput& in) {
    BoxPort& port = app.port;
    ++app.timers.frames;
    if (!app.workers.ready_hook) {
        if (auto wake = port.waker())
            app.workers.ready_hook = std::make_shared<const std::function<void()>>(std::move(wake));
    }
    app.workers.listing.on_ready(app.workers.ready_hook);
    app.icons.loader.on_ready(app.workers.ready_hook);
    if (!prepare_window_once(app.window, app.timers, port))
        return;
    // An opening's keys wait for the frame after it, which follows at once: taken in the
    // opening frame they would delay its first picture.
    app.note_open_listing();
    step_show_signal(app);
    step_scale(app.window, app.taskbar, app.env, port);
    const int64_t T = port.steady_ms();
    const dgui::IRect screen = port.primary_screen_px();
    const std::optional<DockFacts> dock = port.taskbar();
    timers(app, T, dock);
    const PolledInput polled = port.poll_input();
    const PrimaryButton primary = primary_button(app.press, app.window, in, polled);
    traces(app, primary.down);
    auto geo = step_geometry(app, dock, screen);
    if (!geo)
        return;
    FrameGeometry g = *geo;
    const float sw = float(screen.w) / app.window.scale;
    const float sh = float(screen.h) / app.window.scale;
    std::optional<dgui::Vec2> p;
    if (polled.pointer_px)
        p = dgui::Vec2{float(polled.pointer_px->x) / app.window.scale,
                       float(polled.pointer_px->y) / app.window.scale};
    forget_stale_press(app.window.pointer, primary);
    // Another program's drag resting on the tile: asked of the desktop only then.
    app.drags.over_tile = p && polled.primary && !g.away && !app.drags.item &&
                          contains_closed(g.tile, {p->x, p->y}) && port.foreign_drag();
    const PressFrame f =
        press_bookkeeping(app.press, app.panel, app.window, app.drags, primary.at ? primary.at : p,
                          primary.down, primary.press_again, polled.escape, g.panel);
    step_pointer(app, f, g, sw, sh, T - primary.age_ms, primary.from_window);
    open_close_rules(app, f, T);
    if (app.window.open)
        panel_keys(app, in.keys);
    take_file_drops(app, in);
    step_tile(app, g);
    step_placement(app.window, port, app.model.config().enabled, g);
    update_drop_targets(app.drags, app.model, app.window, port);
    step_view(app, g, p, f);
    run_pending_actions(app);
    finish_item_drag(app, primary.down);
    pace_next_frame(app, g, p);
}

}  // namespace doz::box
