// SearchApp construction and frame logic.
//
// Index of sections:
//   [SECTION] Construction and index life
//   [SECTION] Frame steps before the drawing
//   [SECTION] Actions and the folder picker
//   [SECTION] Search start and scopes
//   [SECTION] Visibility, residency and saving

#include "app/search_app.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/message_drain.hpp"
#include "app/search_start.hpp"
#include "app/settings_reload.hpp"
#include "app/show_signal.hpp"
#include "content/content_run.hpp"
#include "doz/config_store.hpp"
#include "doz/os/clock.hpp"
#include "doz/os/files.hpp"
#include "doz/utf8.hpp"
#include "index/snapshot.hpp"
#include "trace.hpp"
#include "watch/index_watcher.hpp"

namespace doz::search {

using std::chrono::milliseconds;
using std::chrono::seconds;

// [SECTION] Construction and index life

std::unique_ptr<SearchApp> SearchApp::create(WindowPort& port, SearchAppDeps deps) {
    std::unique_ptr<SearchApp> app(new SearchApp(port));
    SearchApp& a = *app;
    if (!deps.start_watcher)
        deps.start_watcher = owned_watcher_starter();
    if (!deps.content_run)
        deps.content_run = run_content_search;
    a.deps_ = deps;

    a.settings.config = load_search_config();
    std::vector<DriveInfo> drives = deps.drives();
    a.scope_panel.options =
        doz::search::scope_options(drives, a.settings.config.scope.custom_roots);

    const SearchUiCfg& ui = a.settings.config.ui;
    a.input.content_mode = doz::to_lower_ascii(ui.last_mode) == "content";
    if (ui.last_scope == "computer") {
        a.input.scope = ComputerScope{};
    } else if (ui.last_scope == "desktop") {
        a.input.scope = DesktopScope{};
    } else {
        bool known = std::find(a.settings.config.scope.custom_roots.begin(),
                               a.settings.config.scope.custom_roots.end(),
                               ui.last_scope) != a.settings.config.scope.custom_roots.end() ||
                     std::any_of(drives.begin(), drives.end(),
                                 [&](const DriveInfo& d) { return d.root == ui.last_scope; });
        a.input.scope =
            known ? SearchScope{FolderScope{ui.last_scope}} : SearchScope{ComputerScope{}};
    }
    a.rows.sort_column = sort_column_from_key(ui.sort_by);
    a.rows.sort_desc = ui.sort_desc;
    a.rows.col_widths = {ui.col_name_w, ui.col_path_w, ui.col_size_w};

    auto [tx, rx] = make_channel<SearchMsg>(kMessageCapacity);
    a.index.events = std::make_shared<Receiver<SearchMsg>>(std::move(rx));
    a.index.handle = IndexHandle::make(sender_of(std::move(tx)));
    a.index.handle.drive_lister = deps.drives;
    a.index.handle.start_watcher = deps.start_watcher;
    a.index.handle.drives = deps.drives();
    a.index.handle.signature = scope_signature(a.settings.config, a.index.handle.drives);
    a.index.handle.refresh_secs =
        uint64_t{std::max<uint32_t>(a.settings.config.index.refresh_minutes, 1)} * 60;

    std::optional<LoadedSnapshot> snap;
    if (deps.load_snapshot)
        snap = read_snapshot(snapshot_path(), a.index.handle.signature);
    if (snap) {
        uint64_t live = snap->live;
        uint64_t saved_at = snap->saved_at;
        a.index.handle.index = make_shared_index(std::move(snap->index));
        uint64_t g = a.index.handle.next_generation++;
        a.index.handle.generation->store(g);
        a.index.handle.progress->store(live);
        a.index.handle.tx(IndexReady{true, g, live, 0, 0});
        if (a.index.handle.start_watcher) {
            a.index.handle.start_watcher(WatchStart{
                a.index.handle.index, a.index.handle.drives, a.settings.config, a.index.handle.tx,
                a.index.handle.generation, g, a.index.handle.dirty, nullptr});
        }
        int64_t now_s = doz::os::unix_millis() / 1000;
        uint64_t age = now_s > int64_t(saved_at) ? uint64_t(now_s) - saved_at : 0;
        auto now = Clock::now();
        auto back = seconds(std::min<uint64_t>(age, 3600));
        a.index.handle.last_save = now.time_since_epoch() >= back ? now - back : now;
        a.index.handle.last_save_check = now;
        if (age <= a.index.handle.refresh_secs) {
            search_trace(fmt::format("index snapshot loaded: {} entries, {}s old", live, age));
        } else {
            search_trace(fmt::format("index snapshot is {}s old (limit {}s); rebuilding", age,
                                     a.index.handle.refresh_secs));
            start_full_rebuild(a.index.handle, a.settings.config);
        }
    } else {
        if (doz::os::file_size(snapshot_path())) {
            search_trace("index snapshot unusable (format/scope changed); rebuilding");
        }
        start_full_rebuild(a.index.handle, a.settings.config);
    }

    a.run.query_generation = std::make_shared<std::atomic<uint64_t>>(1);
    a.window.start_hidden = compute_start_hidden(a.settings.config.activation.enabled);
    a.window.hidden = a.window.start_hidden;
    a.settings.config_stamp = search_config_stamp();
    a.window.show_stamp_ms = search_show_mtime_ms();
    a.settings.applied_scope_key = scope_key(a.settings.config);
    return app;
}

// [SECTION] Frame steps before the drawing
// First frame, close, show signal, settings reload, keys, messages, rows (the messages and
// the row cut in message_drain.cpp).

bool SearchApp::begin_frame(const FrameKeys& keys, bool close_requested, bool query_focused) {
    // First frame.
    if (!window.started) {
        window.started = true;
        if (window.start_hidden) {
            window.hidden_at = now();
            port_.park();
        } else {
            show_near_cursor();
        }
    }
    // Close request.
    if (close_requested) {
        if (window.exiting || settings.config.activation.residency == "release") {
            save_ui_state();
            save_snapshot_on_exit(index.handle);
            return false;
        }
        port_.cancel_close();
        hide(false);
    }
    // Show signal.
    uint64_t ms = search_show_mtime_ms();
    if (ms != window.show_stamp_ms) {
        window.show_stamp_ms = ms;
        if (!window.show_armed) {
            window.show_armed = true;
            show_near_cursor();
        } else if (!window.hidden && port_.is_foreground()) {
            hide(true);
        } else {
            show_near_cursor();
        }
    }
    if (!timers.ui_changed_at)
        reload_settings(settings, index, run, rows, scope_panel, input, deps_.drives);
    handle_keys(keys, query_focused);
    bool batch_arrived = drain_messages(index, run, rows, timers, input, settings.config, now);
    cut_and_order(rows, run, input, settings.config, batch_arrived);

    // Hourly snapshot check.
    if (now() - index.handle.last_save_check >= seconds(3600)) {
        index.handle.last_save_check = now();
        if (!index.handle.building->load())
            request_snapshot_save(index.handle, false);
    }
    if (run.rerun_query) {
        run.rerun_query = false;
        if (!doz::is_blank(input.query)) {
            timers.query_changed_at.reset();
            start_search();
        }
    }
    std::string key = build_query_key();
    if (key != input.query_key) {
        input.query_key = std::move(key);
        timers.query_changed_at = now();
    } else if (timers.query_changed_at && now() - *timers.query_changed_at >= milliseconds(80)) {
        timers.query_changed_at.reset();
        start_search();
    }
    if (timers.ui_changed_at && now() - *timers.ui_changed_at >= milliseconds(220))
        save_ui_state();
    index.indexing = index.handle.building->load();
    window.dark = port_.dark_theme();
    return true;
}

std::string SearchApp::build_query_key() const {
    return std::string(input.content_mode ? "content" : "name") + '\x01' + input.query + '\x01' +
           scope_query_text(input.scope) + '\x01' + input.category;
}

void SearchApp::handle_keys(const FrameKeys& k, bool focus) {
    if (k.escape) {
        if (scope_panel.open) {
            scope_panel.open = false;
        } else if (run.searching) {
            cancel_search();
        } else if (settings.config.activation.residency != "release") {
            hide(false);
        } else {
            exit();
        }
        return;
    }
    if (k.ctrl_1)
        set_content_mode(false);
    if (k.ctrl_2)
        set_content_mode(true);
    if (k.ctrl_f)
        input.focus_query = true;
    if (k.ctrl_d) {
        scope_panel.open = !scope_panel.open;
        if (scope_panel.open) {
            scope_panel.x = scope_panel.y = 0;
            refresh_scope_options();
        }
    }
    if (k.enter || k.ctrl_enter) {
        if (focus) {
            run.rerun_query = true;
            return;
        }
        size_t target = rows.selected.value_or(0);
        if (target < rows.results.size()) {
            if (k.ctrl_enter) {
                port_.reveal_path(rows.results[target].path);
            } else {
                port_.open_path(rows.results[target].path);
            }
        }
    }
    if (k.ctrl_c && !focus && rows.selected && *rows.selected < rows.results.size()) {
        port_.set_clipboard(rows.results[*rows.selected].path);
        run.status = "已复制路径";
    }
    if (!rows.results.empty() && k.nav != FrameKeys::Nav::None) {
        size_t last = rows.results.size() - 1;
        if (!rows.selected) {
            rows.selected = 0;
        } else {
            size_t i = *rows.selected;
            switch (k.nav) {
                case FrameKeys::Nav::Up:
                    i = i == 0 ? 0 : i - 1;
                    break;
                case FrameKeys::Nav::Down:
                    i = std::min(i + 1, last);
                    break;
                case FrameKeys::Nav::PageUp:
                    i = i < 10 ? 0 : i - 10;
                    break;
                case FrameKeys::Nav::PageDown:
                    i = std::min(i + 10, last);
                    break;
                case FrameKeys::Nav::None:
                    break;
            }
            rows.selected = i;
        }
        rows.scroll_to_selected = true;
    }
}

// [SECTION] Actions and the folder picker

void SearchApp::apply_actions(const std::vector<SearchAction>& actions) {
    for (const SearchAction& a : actions) {
        bool row_ok = a.row < rows.results.size();
        switch (a.tag) {
            case ActionTag::Open:
                if (row_ok)
                    port_.open_path(rows.results[a.row].path);
                break;
            case ActionTag::Reveal:
                if (row_ok)
                    port_.reveal_path(rows.results[a.row].path);
                break;
            case ActionTag::CopyPath:
                if (row_ok)
                    port_.set_clipboard(rows.results[a.row].path);
                break;
            case ActionTag::CopyName:
                if (row_ok)
                    port_.set_clipboard(file_name_of(rows.results[a.row].path));
                break;
            case ActionTag::CopyDir:
                if (row_ok)
                    port_.set_clipboard(parent_dir_of(rows.results[a.row].path));
                break;
            case ActionTag::Cancel:
                cancel_search();
                break;
            case ActionTag::UiChanged:
                timers.ui_changed_at = now();
                break;
            case ActionTag::Search:
                timers.query_changed_at.reset();
                start_search();
                break;
            case ActionTag::RefreshScopes:
                refresh_scope_options();
                break;
            case ActionTag::PickFolder:
                pick_folder();
                break;
        }
    }
}

void SearchApp::pick_folder() {
    std::optional<std::string> picked = port_.pick_folder("选择要加入检索范围的文件夹");
    if (!picked || picked->empty())
        return;
    std::string path = doz::decode_utf8_lossy(*picked);
    // Lock, reload, append, write: an edit by another program between the reload and
    // the write cannot be lost. The save takes the same (re-entrant) lock again.
    SearchConfig fresh;
    {
        auto lock = doz::lock_config(search_config_path());
        fresh = load_search_config();
        // Exact bytes: on a case-sensitive file system "Work" and "WORK" are two folders.
        bool present = std::find(fresh.scope.custom_roots.begin(), fresh.scope.custom_roots.end(),
                                 path) != fresh.scope.custom_roots.end();
        if (!present) {
            fresh.scope.custom_roots.push_back(path);
            auto saved = save_search_config(fresh);
            if (!saved)
                run.status = fmt::format("无法保存检索范围：{}", saved.error().text());
        }
    }
    settings.applied_scope_key = scope_key(fresh);
    settings.config = std::move(fresh);
    settings.config_stamp = search_config_stamp();
    refresh_scope_options();
    input.scope = FolderScope{path};
    rows.clear();
    run.searching = false;
    start_full_rebuild(index.handle, settings.config);
    run.query_generation->fetch_add(1);
    run.rerun_query = !doz::is_blank(input.query);
}

// [SECTION] Search start and scopes

void SearchApp::start_search() {
    doz::search::start_search(run, rows, input, settings.config, index, deps_.content_run);
}

void SearchApp::set_content_mode(bool content) {
    if (input.content_mode == content)
        return;
    input.content_mode = content;
    rows.clear();
    timers.ui_changed_at = now();
}

void SearchApp::cancel_search() {
    run.query_generation->fetch_add(1);
    run.searching = false;
}

void SearchApp::refresh_scope_options() {
    doz::search::refresh_scope_options(scope_panel, input, index, settings.config, deps_.drives);
}

// [SECTION] Visibility, residency and saving

void SearchApp::show_near_cursor() {
    PlacementInput in;
    in.show_on = settings.config.activation.show_on;
    in.window_w = settings.config.ui.window_w;
    in.window_h = settings.config.ui.window_h;
    in.window_x = settings.config.ui.window_x;
    in.window_y = settings.config.ui.window_y;
    in.scale = std::max(port_.scale(), 1.0f);
    in.pointer = port_.cursor_pos();
    in.primary = port_.primary_screen();
    port_.show_at(place_window(in, port_));
    window.rect = port_.window_rect();
    window.hidden = false;
    window.hidden_by_toggle = false;
    window.hidden_at.reset();
}

void SearchApp::hide(bool by_toggle) {
    save_ui_state();
    port_.park();
    window.hidden = true;
    window.hidden_at = now();
    window.hidden_by_toggle = by_toggle;
}

void SearchApp::exit() {
    save_ui_state();
    save_snapshot_on_exit(index.handle);
    window.exiting = true;
    port_.post_close();
}

void SearchApp::save_ui_state() {
    auto lock = doz::lock_config(search_config_path());
    if (!lock) {
        search_trace("cannot save search.toml: " + lock.error().message());
        return;
    }
    SearchConfig fresh = load_search_config();
    SearchUiCfg& ui = fresh.ui;
    ui.last_mode = input.content_mode ? "content" : "name";
    ui.last_scope = scope_ui_text(input.scope);
    ui.last_category = input.category;
    ui.col_name_w = rows.col_widths.name;
    ui.col_path_w = rows.col_widths.path;
    ui.col_size_w = rows.col_widths.size;
    ui.sort_by = std::string(sort_column_key(rows.sort_column));
    ui.sort_desc = rows.sort_desc;
    if (auto r = port_.window_rect(); r && port_.rect_on_monitor(*r)) {
        float scale = std::max(port_.scale(), 1.0f);
        ui.window_w = std::max(float(r->w) / scale, 640.0f);
        ui.window_h = std::max(float(r->h) / scale, 480.0f);
        ui.window_x = r->x;
        ui.window_y = r->y;
    }
    auto saved = save_search_config(fresh);
    if (!saved) {
        search_trace("cannot save search.toml: " + saved.error().text());
        return;
    }
    settings.config = std::move(fresh);
    settings.config_stamp = search_config_stamp();
    timers.ui_changed_at.reset();
    timers.geometry_changed_at.reset();
}

void SearchApp::end_frame() {
    if (window.started) {
        if (auto r = port_.window_rect(); r && port_.rect_on_monitor(*r)) {
            if (!window.rect || *window.rect != *r) {
                window.rect = *r;
                timers.geometry_changed_at = now();
            }
            if (timers.geometry_changed_at) {
                if (now() - *timers.geometry_changed_at >= milliseconds(700)) {
                    save_ui_state();
                } else {
                    port_.request_redraw_after(250);
                }
            }
        }
    }
    if (window.hidden && window.hidden_at) {
        std::optional<Instant> deadline;
        const std::string& res = settings.config.activation.residency;
        if (res == "keep_5m") {
            deadline = *window.hidden_at + seconds(300);
        } else if (res != "resident" && window.hidden_by_toggle) {
            deadline = *window.hidden_at + milliseconds(1500);
        }
        if (deadline) {
            if (now() >= *deadline) {
                exit();
            } else {
                port_.request_redraw_after(200);
            }
        }
    }
    if (window.hidden) {
        port_.request_redraw_after(200);
    } else if (timers.query_changed_at || index.indexing || run.searching) {
        port_.request_redraw_after(33);
    } else {
        port_.request_redraw_after(120);
    }
}

}  // namespace doz::search
