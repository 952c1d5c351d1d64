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

#include "app/show_signal.hpp"
#include "content/content_run.hpp"
#include "doz/config_store.hpp"
#include "doz/os/clock.hpp"
#include "doz/os/files.hpp"
#include "doz/thread.hpp"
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

    a.config = load_search_config();
    std::vector<DriveInfo> drives = deps.drives();
    a.scope_options = doz::search::scope_options(drives, a.config.scope.custom_roots);

    const SearchUiCfg& ui = a.config.ui;
    a.content_mode = doz::to_lower_ascii(ui.last_mode) == "content";
    if (ui.last_scope == "computer") {
        a.scope = ComputerScope{};
    } else if (ui.last_scope == "desktop") {
        a.scope = DesktopScope{};
    } else {
        bool known =
            std::find(a.config.scope.custom_roots.begin(), a.config.scope.custom_roots.end(),
                      ui.last_scope) != a.config.scope.custom_roots.end() ||
            std::any_of(drives.begin(), drives.end(),
                        [&](const DriveInfo& d) { return d.root == ui.last_scope; });
        a.scope = known ? SearchScope{FolderScope{ui.last_scope}} : SearchScope{ComputerScope{}};
    }
    a.sort_column = sort_column_from_key(ui.sort_by);
    a.sort_desc = ui.sort_desc;
    a.col_widths = {ui.col_name_w, ui.col_path_w, ui.col_size_w};

    auto [tx, rx] = make_channel<SearchMsg>(kMessageCapacity);
    a.events = std::make_shared<Receiver<SearchMsg>>(std::move(rx));
    a.index = IndexHandle::make(sender_of(std::move(tx)));
    a.index.drive_lister = deps.drives;
    a.index.start_watcher = deps.start_watcher;
    a.index.drives = deps.drives();
    a.index.signature = scope_signature(a.config, a.index.drives);
    a.index.refresh_secs = uint64_t{std::max<uint32_t>(a.config.index.refresh_minutes, 1)} * 60;

    std::optional<LoadedSnapshot> snap;
    if (deps.load_snapshot)
        snap = read_snapshot(snapshot_path(), a.index.signature);
    if (snap) {
        uint64_t live = snap->live;
        uint64_t saved_at = snap->saved_at;
        a.index.index = make_shared_index(std::move(snap->index));
        uint64_t g = a.index.next_generation++;
        a.index.generation->store(g);
        a.index.progress->store(live);
        a.index.tx(IndexReady{true, g, live, 0, 0});
        if (a.index.start_watcher) {
            a.index.start_watcher(WatchStart{a.index.index, a.index.drives, a.config, a.index.tx,
                                             a.index.generation, g, a.index.dirty, nullptr});
        }
        int64_t now_s = doz::os::unix_millis() / 1000;
        uint64_t age = now_s > int64_t(saved_at) ? uint64_t(now_s) - saved_at : 0;
        auto now = Clock::now();
        auto back = seconds(std::min<uint64_t>(age, 3600));
        a.index.last_save = now.time_since_epoch() >= back ? now - back : now;
        a.index.last_save_check = now;
        if (age <= a.index.refresh_secs) {
            search_trace(fmt::format("index snapshot loaded: {} entries, {}s old", live, age));
        } else {
            search_trace(fmt::format("index snapshot is {}s old (limit {}s); rebuilding", age,
                                     a.index.refresh_secs));
            start_full_rebuild(a.index, a.config);
        }
    } else {
        if (doz::os::file_size(snapshot_path())) {
            search_trace("index snapshot unusable (format/scope changed); rebuilding");
        }
        start_full_rebuild(a.index, a.config);
    }

    a.query_generation = std::make_shared<std::atomic<uint64_t>>(1);
    a.start_hidden = compute_start_hidden(a.config.activation.enabled);
    a.hidden = a.start_hidden;
    a.config_stamp = search_config_stamp();
    a.show_stamp_ms = search_show_mtime_ms();
    a.applied_scope_key = scope_key(a.config);
    return app;
}

// [SECTION] Frame steps before the drawing
// First frame, close, show signal, settings reload, keys, messages, rows.

bool SearchApp::begin_frame(const FrameKeys& keys, bool close_requested, bool query_focused) {
    batch_arrived_ = false;
    // First frame.
    if (!started) {
        started = true;
        if (start_hidden) {
            hidden_at = now();
            port_.park();
        } else {
            show_near_cursor();
        }
    }
    // Close request.
    if (close_requested) {
        if (exiting || config.activation.residency == "release") {
            save_ui_state();
            save_snapshot_on_exit(index);
            return false;
        }
        port_.cancel_close();
        hide(false);
    }
    // Show signal.
    uint64_t ms = search_show_mtime_ms();
    if (ms != show_stamp_ms) {
        show_stamp_ms = ms;
        if (!show_armed) {
            show_armed = true;
            show_near_cursor();
        } else if (!hidden && port_.is_foreground()) {
            hide(true);
        } else {
            show_near_cursor();
        }
    }
    if (!ui_changed_at)
        reload_settings();
    handle_keys(keys, query_focused);
    drain_messages();
    cut_and_order();

    // Hourly snapshot check.
    if (now() - index.last_save_check >= seconds(3600)) {
        index.last_save_check = now();
        if (!index.building->load())
            request_snapshot_save(index, false);
    }
    if (rerun_query) {
        rerun_query = false;
        if (!doz::is_blank(query)) {
            query_changed_at.reset();
            start_search();
        }
    }
    std::string key = build_query_key();
    if (key != query_key) {
        query_key = std::move(key);
        query_changed_at = now();
    } else if (query_changed_at && now() - *query_changed_at >= milliseconds(80)) {
        query_changed_at.reset();
        start_search();
    }
    if (ui_changed_at && now() - *ui_changed_at >= milliseconds(220))
        save_ui_state();
    indexing = index.building->load();
    dark = port_.dark_theme();
    return true;
}

std::string SearchApp::build_query_key() const {
    return std::string(content_mode ? "content" : "name") + '\x01' + query + '\x01' +
           scope_query_text(scope) + '\x01' + category;
}

void SearchApp::reload_settings() {
    ConfigStamp stamp = search_config_stamp();
    if (stamp == config_stamp)
        return;
    SearchConfig old = config;
    config = load_search_config();
    config_stamp = stamp;
    refresh_scope_options();
    std::string key = scope_key(config);
    if (key != applied_scope_key) {
        applied_scope_key = key;
        start_full_rebuild(index, config);
        query_generation->fetch_add(1);
        searching = false;
        clear_results();
        status = "检索范围已更新，正在重建索引…";
        rerun_query = !doz::is_blank(query);
    } else if ((old.content.max_file_size_mb != config.content.max_file_size_mb ||
                old.content.time_budget_ms != config.content.time_budget_ms ||
                old.content.encoding != config.content.encoding ||
                old.content.max_results != config.content.max_results) &&
               !doz::is_blank(query)) {
        rerun_query = true;
    }
}

void SearchApp::handle_keys(const FrameKeys& k, bool focus) {
    if (k.escape) {
        if (scope_panel_open) {
            scope_panel_open = false;
        } else if (searching) {
            cancel_search();
        } else if (config.activation.residency != "release") {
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
        focus_query = true;
    if (k.ctrl_d) {
        scope_panel_open = !scope_panel_open;
        if (scope_panel_open) {
            scope_panel_x = scope_panel_y = 0;
            refresh_scope_options();
        }
    }
    if (k.enter || k.ctrl_enter) {
        if (focus) {
            rerun_query = true;
            return;
        }
        size_t target = selected.value_or(0);
        if (target < results.size()) {
            if (k.ctrl_enter) {
                port_.reveal_path(results[target].path);
            } else {
                port_.open_path(results[target].path);
            }
        }
    }
    if (k.ctrl_c && !focus && selected && *selected < results.size()) {
        port_.set_clipboard(results[*selected].path);
        status = "已复制路径";
    }
    if (!results.empty() && k.nav != FrameKeys::Nav::None) {
        size_t last = results.size() - 1;
        if (!selected) {
            selected = 0;
        } else {
            size_t i = *selected;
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
            selected = i;
        }
        scroll_to_selected = true;
    }
}

void SearchApp::drain_messages() {
    uint64_t qid = query_generation->load();
    uint64_t gen = index.generation->load();
    for (int n = 0; n < kMessagesPerFrame; ++n) {
        auto r = events->try_recv();
        if (!r)
            break;
        SearchMsg& msg = *r.value;
        if (auto* h = std::get_if<Hits>(&msg)) {
            if (h->query_id != qid)
                continue;
            if (!selected && !h->hits.empty())
                selected = 0;
            for (auto& hit : h->hits) {
                listed_paths.insert(hit.path);
                results.push_back(std::move(hit));
            }
            batch_arrived_ = true;
        } else if (auto* p = std::get_if<IndexProgress>(&msg)) {
            if (p->generation != gen)
                continue;
            progress_count = p->count;
            if (!p->running)
                indexing = false;
        } else if (auto* d = std::get_if<SearchDone>(&msg)) {
            if (d->query_id != qid)
                continue;
            searching = false;
            partial |= d->partial;
            last_search_ms = d->elapsed_ms;
            progress_count = std::max(progress_count, d->scanned);
            if (sort_column) {
                sort_rows(results, selected, sort_column, sort_desc);
            } else if (results.size() >= 2) {
                sort_rows_by_score(results);
            }
            if (!selected && !results.empty())
                selected = 0;
        } else if (auto* ready = std::get_if<IndexReady>(&msg)) {
            if (ready->generation != gen)
                continue;
            indexing = false;
            index_count = ready->entries;
            if (ready->walk_errors > 0) {
                status = fmt::format("索引阶段跳过 {} 个不可读目录", ready->walk_errors);
                if (!ready->from_snapshot)
                    request_snapshot_save(index, true);
            } else if (!ready->from_snapshot) {
                if (ready->elapsed_ms >= 3000 && doz::is_blank(query)) {
                    status = fmt::format("索引就绪：{} 项，用时 {} ms", ready->entries,
                                         ready->elapsed_ms);
                }
                request_snapshot_save(index, true);
            }
            if (!doz::is_blank(query))
                rerun_query = true;
        } else if (auto* rb = std::get_if<RebuildRequest>(&msg)) {
            if (rb->generation != gen)
                continue;
            if (rebuild_requested_at && now() - *rebuild_requested_at < seconds(10))
                continue;
            rebuild_requested_at = now();
            start_full_rebuild(index, config);
            query_generation->fetch_add(1);
            searching = false;
            clear_results();
            status = fmt::format("{}，已重建索引", rb->reason);
            rerun_query = !doz::is_blank(query);
        } else if (auto* limited = std::get_if<WatchLimited>(&msg)) {
            if (limited->generation == gen)
                status = std::string(kWatchLimitStatus);
        }
    }
}

void SearchApp::cut_and_order() {
    uint64_t cap = config.content.max_results;
    if (results.size() > cap) {
        results.resize(cap);
        partial = true;
        if (content_mode) {
            listed_paths.clear();
            for (const auto& r : results)
                listed_paths.insert(r.path);
        }
        if (selected && *selected >= results.size())
            selected.reset();
        if (sort_column)
            sort_rows(results, selected, sort_column, sort_desc);
    } else if (batch_arrived_ && sort_column) {
        sort_rows(results, selected, sort_column, sort_desc);
    }
    if (!selected && !results.empty())
        selected = 0;
}

// [SECTION] Actions and the folder picker

void SearchApp::apply_actions(const std::vector<SearchAction>& actions) {
    for (const SearchAction& a : actions) {
        bool row_ok = a.row < results.size();
        switch (a.tag) {
            case ActionTag::Open:
                if (row_ok)
                    port_.open_path(results[a.row].path);
                break;
            case ActionTag::Reveal:
                if (row_ok)
                    port_.reveal_path(results[a.row].path);
                break;
            case ActionTag::CopyPath:
                if (row_ok)
                    port_.set_clipboard(results[a.row].path);
                break;
            case ActionTag::CopyName:
                if (row_ok)
                    port_.set_clipboard(file_name_of(results[a.row].path));
                break;
            case ActionTag::CopyDir:
                if (row_ok)
                    port_.set_clipboard(parent_dir_of(results[a.row].path));
                break;
            case ActionTag::Cancel:
                cancel_search();
                break;
            case ActionTag::UiChanged:
                ui_changed_at = now();
                break;
            case ActionTag::Search:
                query_changed_at.reset();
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
                status = fmt::format("无法保存检索范围：{}", saved.error());
        }
    }
    applied_scope_key = scope_key(fresh);
    config = std::move(fresh);
    config_stamp = search_config_stamp();
    refresh_scope_options();
    scope = FolderScope{path};
    clear_results();
    searching = false;
    start_full_rebuild(index, config);
    query_generation->fetch_add(1);
    rerun_query = !doz::is_blank(query);
}

// [SECTION] Search start and scopes

void SearchApp::start_search() {
    uint64_t id = query_generation->fetch_add(1) + 1;
    searching = true;
    clear_results();
    partial = false;
    status.reset();
    SearchRequest req;
    req.query = query;
    req.mode = content_mode ? SearchMode::Content : SearchMode::Name;
    req.scope = scope;
    req.category = category;
    req.encoding = config.content.encoding;
    req.max_results = config.content.max_results;
    req.time_budget_ms = config.content.time_budget_ms;
    req.max_file_bytes = uint64_t(config.content.max_file_size_mb) * 1048576;
    req.query_id = id;
    req.match_case = false;
    (void)doz::spawn_named("", [req = std::move(req), idx = index.index, gen = query_generation,
                                tx = index.tx, run = deps_.content_run]() mutable {
        search_query_thread(std::move(req), std::move(idx), std::move(gen), std::move(tx), run);
    });
}

void SearchApp::set_content_mode(bool content) {
    if (content_mode == content)
        return;
    content_mode = content;
    clear_results();
    ui_changed_at = now();
}

void SearchApp::clear_results() {
    results.clear();
    listed_paths.clear();
    selected.reset();
}

void SearchApp::cancel_search() {
    query_generation->fetch_add(1);
    searching = false;
}

void SearchApp::refresh_scope_options() {
    index.drives = deps_.drives();
    auto options = doz::search::scope_options(index.drives, config.scope.custom_roots);
    if (auto* f = std::get_if<FolderScope>(&scope)) {
        bool keep = std::any_of(options.begin(), options.end(), [&](const ScopeOption& o) {
            auto* of = std::get_if<FolderScope>(&o.scope);
            return of && of->path == f->path;
        });
        if (!keep)
            scope = ComputerScope{};
    }
    scope_options = std::move(options);
}

// [SECTION] Visibility, residency and saving

void SearchApp::show_near_cursor() {
    PlacementInput in;
    in.show_on = config.activation.show_on;
    in.window_w = config.ui.window_w;
    in.window_h = config.ui.window_h;
    in.window_x = config.ui.window_x;
    in.window_y = config.ui.window_y;
    in.scale = std::max(port_.scale(), 1.0f);
    in.pointer = port_.cursor_pos();
    in.primary = port_.primary_screen();
    port_.show_at(place_window(in, port_));
    window_rect = port_.window_rect();
    hidden = false;
    hidden_by_toggle = false;
    hidden_at.reset();
}

void SearchApp::hide(bool by_toggle) {
    save_ui_state();
    port_.park();
    hidden = true;
    hidden_at = now();
    hidden_by_toggle = by_toggle;
}

void SearchApp::exit() {
    save_ui_state();
    save_snapshot_on_exit(index);
    exiting = true;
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
    ui.last_mode = content_mode ? "content" : "name";
    ui.last_scope = scope_ui_text(scope);
    ui.last_category = category;
    ui.col_name_w = col_widths.name;
    ui.col_path_w = col_widths.path;
    ui.col_size_w = col_widths.size;
    ui.sort_by = std::string(sort_column_key(sort_column));
    ui.sort_desc = sort_desc;
    if (auto r = port_.window_rect(); r && port_.rect_on_monitor(*r)) {
        float scale = std::max(port_.scale(), 1.0f);
        ui.window_w = std::max(float(r->w) / scale, 640.0f);
        ui.window_h = std::max(float(r->h) / scale, 480.0f);
        ui.window_x = r->x;
        ui.window_y = r->y;
    }
    auto saved = save_search_config(fresh);
    if (!saved) {
        search_trace("cannot save search.toml: " + saved.error());
        return;
    }
    config = std::move(fresh);
    config_stamp = search_config_stamp();
    ui_changed_at.reset();
    geometry_changed_at.reset();
}

void SearchApp::end_frame() {
    if (started) {
        if (auto r = port_.window_rect(); r && port_.rect_on_monitor(*r)) {
            if (!window_rect || *window_rect != *r) {
                window_rect = *r;
                geometry_changed_at = now();
            }
            if (geometry_changed_at) {
                if (now() - *geometry_changed_at >= milliseconds(700)) {
                    save_ui_state();
                } else {
                    port_.request_redraw_after(250);
                }
            }
        }
    }
    if (hidden && hidden_at) {
        std::optional<Instant> deadline;
        const std::string& res = config.activation.residency;
        if (res == "keep_5m") {
            deadline = *hidden_at + seconds(300);
        } else if (res != "resident" && hidden_by_toggle) {
            deadline = *hidden_at + milliseconds(1500);
        }
        if (deadline) {
            if (now() >= *deadline) {
                exit();
            } else {
                port_.request_redraw_after(200);
            }
        }
    }
    if (hidden) {
        port_.request_redraw_after(200);
    } else if (query_changed_at || indexing || searching) {
        port_.request_redraw_after(33);
    } else {
        port_.request_redraw_after(120);
    }
}

}  // namespace doz::search
