// SearchApp construction and frame logic.
//
// Index of sections:
//   [SECTION] Construction and index life
//   [SECTION] Frame steps before the drawing
//   [SECTION] Actions
//   [SECTION] Search start, visibility and residency
//   [SECTION] Frame steps after the drawing

#include "app/search_app.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/message_drain.hpp"
#include "app/search_start.hpp"
#include "app/settings_reload.hpp"
#include "app/show_signal.hpp"
#include "content/content_run.hpp"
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
    // The constructor is private, so std::make_unique cannot reach it and the object is made with
    // new here.
    std::unique_ptr<SearchApp> app(new SearchApp(port));
    SearchApp& a = *app;
    // Both defaults are filled in before deps is copied into the app. Copied earlier, deps_ would
    // keep an empty content_run, and start_search hands that one to the query thread.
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
    // Any last_mode other than "content", in whatever ASCII case, opens in name mode.
    a.input.content_mode = doz::to_lower_ascii(ui.last_mode) == "content";
    if (ui.last_scope == "computer") {
        a.input.scope = ComputerScope{};
    } else if (ui.last_scope == "desktop") {
        a.input.scope = DesktopScope{};
    } else {
        // A stored folder scope counts only if it equals a custom root or the root of a drive
        // present now, byte for byte. A drive unplugged since the last run therefore falls back to
        // the whole computer.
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
    // The sending end lives in the index handle, and the watcher and each query thread take it
    // from there. The receiving end stays with the window in index.events.
    a.index.handle = IndexHandle::make(sender_of(std::move(tx)));
    a.index.handle.drive_lister = deps.drives;
    a.index.handle.start_watcher = deps.start_watcher;
    a.index.handle.drives = deps.drives();
    // Needs the config and the drives set just before, and has to come before read_snapshot, which
    // is given this signature to match the file against.
    a.index.handle.signature = scope_signature(a.settings.config, a.index.handle.drives);
    // A refresh_minutes of 0 counts as 1, giving 60 seconds. The value is widened to 64 bits
    // before the multiplication, so a large setting cannot wrap.
    a.index.handle.refresh_secs =
        uint64_t{std::max<uint32_t>(a.settings.config.index.refresh_minutes, 1)} * 60;

    std::optional<LoadedSnapshot> snap;
    if (deps.load_snapshot)
        snap = read_snapshot(snapshot_path(), a.index.handle.signature);
    if (snap) {
        // Both numbers are copied out first because the index is moved out of the snapshot two
        // lines below.
        uint64_t live = snap->live;
        uint64_t saved_at = snap->saved_at;
        a.index.handle.index = make_shared_index(std::move(snap->index));
        // The loaded index takes a generation number of its own. The same g goes into the shared
        // atomic, the IndexReady message and the WatchStart, so all three speak of the same index.
        uint64_t g = a.index.handle.next_generation++;
        a.index.handle.generation->store(g);
        a.index.handle.progress->store(live);
        a.index.handle.tx(IndexReady{true, g, live, 0, 0});
        if (a.index.handle.start_watcher) {
            a.index.handle.start_watcher(WatchStart{
                a.index.handle.index, a.index.handle.drives, a.settings.config, a.index.handle.tx,
                a.index.handle.generation, g, a.index.handle.dirty, nullptr});
        }
        int64_t now_s = doz::os::unix_secs();
        // A saved_at ahead of the system clock gives age 0; the unsigned subtraction would
        // otherwise wrap to a huge age.
        uint64_t age = now_s > int64_t(saved_at) ? uint64_t(now_s) - saved_at : 0;
        auto now = Clock::now();
        // Carries the save time over to the steady clock, at most an hour back: a snapshot 600 s
        // old puts last_save 10 minutes ago, one two days old puts it 1 hour ago. Where the steady
        // clock has not run that long since its epoch, now is used instead.
        auto back = seconds(std::min<uint64_t>(age, 3600));
        a.index.handle.last_save = now.time_since_epoch() >= back ? now - back : now;
        a.index.handle.last_save_check = now;
        // With refresh_minutes at 60 the limit is 3600 s: a snapshot exactly that old is kept, one
        // of 3601 s starts a rebuild. The loaded index is already in the handle by then.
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

    // Starts at 1, so the first start_search runs as generation 2.
    a.run.query_generation = std::make_shared<std::atomic<uint64_t>>(1);
    a.window.start_hidden = compute_start_hidden(a.settings.config.activation.enabled);
    a.window.hidden = a.window.start_hidden;
    // The stamps are the baselines begin_frame compares with. Without them the first frame would
    // take the existing settings file and show signal for new ones.
    a.settings.config_stamp = search_config_stamp();
    a.window.show_stamp_ms = search_show_mtime_ms();
    a.settings.applied_scope_key = scope_key(a.settings.config);
    return app;
}

// [SECTION] Frame steps before the drawing
// First frame, close, show signal, settings reload, keys, messages, rows (the keys in
// frame_keys.cpp, the messages and the row cut in message_drain.cpp).

bool SearchApp::begin_frame(const FrameKeys& keys, bool close_requested, bool query_focused) {
    // First frame.
    if (!window.started) {
        window.started = true;
        if (window.start_hidden) {
            // hidden_by_toggle stays false here, so a window that starts parked does not get the
            // 1.5 s deadline of end_frame; under "keep_5m" its five minutes count from this
            // moment.
            window.hidden_at = now();
            port_.park();
        } else {
            show_near_cursor(window, settings.config, port_);
        }
    }
    // Close request.
    if (close_requested) {
        // The close goes ahead only when the app is already exiting or residency is "release", and
        // both saves come before the return. In the other cases the close is cancelled and the
        // window hidden.
        if (window.exiting || settings.config.activation.residency == "release") {
            save_ui_state(ui_save(), port_);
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
        // Until show_armed is set, a signal shows the window whatever its state. After that it
        // toggles: a visible window in the foreground hides, and one that is hidden or behind
        // others comes up.
        if (!window.show_armed) {
            window.show_armed = true;
            show_near_cursor(window, settings.config, port_);
        } else if (!window.hidden && port_.is_foreground()) {
            hide(true);
        } else {
            show_near_cursor(window, settings.config, port_);
        }
    }
    // No reload while a ui change waits for its save, so the settings are not replaced from the
    // file in between.
    if (!timers.ui_changed_at)
        reload_settings(settings, index, run, rows, scope_panel, input, deps_.drives);
    switch (handle_keys(keys, query_focused, input, rows, run, scope_panel, timers, index,
                        settings.config, port_, deps_.drives, now)) {
        case KeyExit::Hide:
            hide(false);
            break;
        case KeyExit::End:
            exit();
            break;
        case KeyExit::None:
            break;
    }
    // Messages are taken in before the cut, so rows that arrive in this frame are also ordered in
    // it.
    bool batch_arrived = drain_messages(index, run, rows, timers, input, settings.config, now);
    cut_and_order(rows, run, input, settings.config, batch_arrived);

    // Hourly snapshot check.
    if (now() - index.handle.last_save_check >= seconds(3600)) {
        // Moved forward even when a build is running, so a check skipped for that reason comes
        // round again after a full hour.
        index.handle.last_save_check = now();
        if (!index.handle.building->load())
            request_snapshot_save(index.handle, false);
    }
    // Stands after the settings reload and the messages, so a rerun asked for by reload_settings
    // starts in the same frame. The debounce timer is cleared to keep a pending change from
    // starting the same search again. A blank query only drops the request.
    if (run.rerun_query) {
        run.rerun_query = false;
        if (!doz::is_blank(input.query)) {
            timers.query_changed_at.reset();
            start_search();
        }
    }
    // Each change of the key restarts the 80 ms wait: changes at 0 ms and 50 ms lead to one
    // search, in the first frame at or after 130 ms. Clearing the query takes this path too, and
    // start_search then empties the rows.
    std::string key = build_query_key();
    if (key != input.query_key) {
        input.query_key = std::move(key);
        timers.query_changed_at = now();
    } else if (timers.query_changed_at && now() - *timers.query_changed_at >= milliseconds(80)) {
        timers.query_changed_at.reset();
        start_search();
    }
    if (timers.ui_changed_at && now() - *timers.ui_changed_at >= milliseconds(220))
        save_ui_state(ui_save(), port_);
    index.indexing = index.handle.building->load();
    window.dark = port_.dark_theme();
    return true;
}

// Holds just what should trigger a search by itself, for example "name", "report", "computer" and
// "all" with a \x01 between them. The separator keeps text from sliding from one part into the
// next unnoticed. Content limits are not in it, which is why reload_settings sets rerun_query for
// them.
std::string SearchApp::build_query_key() const {
    return std::string(input.content_mode ? "content" : "name") + '\x01' + input.query + '\x01' +
           scope_query_text(input.scope) + '\x01' + input.category;
}

// [SECTION] Actions

void SearchApp::apply_actions(const std::vector<SearchAction>& actions) {
    doz::search::apply_actions(actions, settings, index, input, run, rows, scope_panel, timers,
                               port_, {deps_.content_run, deps_.drives}, now);
}

// [SECTION] Search start, visibility and residency

void SearchApp::start_search() {
    doz::search::start_search(run, rows, input, settings.config, index, deps_.content_run);
}

void SearchApp::hide(bool by_toggle) {
    hide_window(window, ui_save(), port_, now, by_toggle);
}

void SearchApp::exit() {
    exit_window(window, ui_save(), index, port_);
}

// [SECTION] Frame steps after the drawing

void SearchApp::end_frame() {
    if (window.started) {
        // A rectangle that lies on no monitor neither replaces window.rect nor restarts the wait
        // for a save.
        if (auto r = port_.window_rect(); r && port_.rect_on_monitor(*r)) {
            if (!window.rect || *window.rect != *r) {
                window.rect = *r;
                timers.geometry_changed_at = now();
            }
            if (timers.geometry_changed_at) {
                // A move or resize restarts the 700 ms, so dragging does not write the settings
                // each frame. The redraw request below makes the wait end even without input.
                if (now() - *timers.geometry_changed_at >= milliseconds(700)) {
                    save_ui_state(ui_save(), port_);
                } else {
                    port_.request_redraw_after(250);
                }
            }
        }
    }
    if (window.hidden && window.hidden_at) {
        // "keep_5m" exits 300 s after any hide and "resident" has no deadline. Other values exit
        // 1.5 s after a hide by the show signal, and stay without a deadline when hidden another
        // way.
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
    // A hidden window still needs frames, since begin_frame is where the show signal is polled.
    // The short 33 ms step serves the debounce, the build progress and arriving results.
    if (window.hidden) {
        port_.request_redraw_after(200);
    } else if (timers.query_changed_at || index.indexing || run.searching) {
        port_.request_redraw_after(33);
    } else {
        port_.request_redraw_after(120);
    }
}

}  // namespace doz::search
