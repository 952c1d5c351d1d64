/*
 * Runs the island's periodic work from one call that may come at any rate. Behind a short gate,
 * tick() takes the wake flags, checks the settings file and the show signal, drains the workers'
 * results and saves records that are due. The steps outside the gate decide for themselves whether
 * there is work, mostly from their own stamps. They share state through the timers, the stored
 * records and the window, so reloaded settings already hold for the later steps of the same call.
 */
#include "app/tick.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/dozada_app.hpp"
#include "app/island_passes.hpp"
#include "app/record_saves.hpp"
#include "doz/os/files.hpp"
#include "log.hpp"
#include "whole_secs.hpp"

namespace doz::dozada {

namespace {

template <class D>
bool at_least(Instant now, Instant since, D d) {
    // A `since` ahead of `now` gives false here, whereas the early-return checks in this code let
    // the step run and stamp itself anew.
    return now >= since && now - since >= d;
}

// Decides whether a reload restarts the inbox listeners. A setting missing from this list restarts
// nothing when it alone changes.
bool listeners_changed(const DozadaConfig& a, const DozadaConfig& b) {
    const InboxCfg &x = a.inbox, &y = b.inbox;
    const MailCfg &m = a.mail, &n = b.mail;
    return x.keep != y.keep || x.wechat != y.wechat || x.wecom != y.wecom || x.qq != y.qq ||
           x.mail != y.mail || x.system != y.system || x.badge != y.badge ||
           m.imap_host != n.imap_host || m.imap_port != n.imap_port || m.smtp_host != n.smtp_host ||
           m.smtp_port != n.smtp_port || m.user != n.user || m.to != n.to ||
           m.poll_minutes != n.poll_minutes || m.skip_backlog != n.skip_backlog;
}

}  // namespace

void DozadaApp::tick() {
    const Instant t = now();
    if (!(t < timers.last_tick_at) && t - timers.last_tick_at < kTickGate) {
        // Inside the gate: only the every-call half.
    } else {
        timers.last_tick_at = t;
        // exchange reads and clears in one step, so a change heard just afterwards sets the flag
        // again for a later pass. Both files are marked because the flag doesn't tell which one
        // changed.
        if (hearing.files_heard->exchange(false))
            hearing.show_signal_unread = hearing.settings_unread = true;
        // Cleared before the drains: a result queued while they run raises it again. Clearing it
        // after them could wipe the news of a result not yet taken.
        hearing.worker_news->store(false);
        // Both polls may return early on their own period. A moved stamp shows that the file was
        // looked at, and only then is its unread mark dropped.
        const Instant settings_before = timers.settings_checked_at;
        const Instant show_before = timers.show_signal_checked_at;
        reload_settings();
        poll_show_signal();
        if (timers.settings_checked_at != settings_before)
            hearing.settings_unread = false;
        if (timers.show_signal_checked_at != show_before)
            hearing.show_signal_unread = false;
        if (workers.clipboard_listener)
            take_clipboard_captures();
        drain_worker_channels();
        if (auto due = save_at(stored, timers); due && t >= *due)
            save_records();
    }
    expire_status_each_second();
    if (at_least(t, timers.fullscreen_checked_at, kFullscreenCheckPeriod)) {
        timers.fullscreen_checked_at = t;
        check_fullscreen();
    }
    poll_theme();
    auto_collapse();
    trim_after_collapse();
}

void DozadaApp::take_clipboard_captures() {
    island_take_captures(workers, {stored, timers, status, port_}, now());
}

// Called once for each new local second by expire_status_each_second; `desktop` may be null and is
// handed on as it is.
void DozadaApp::run_reminder_pass() {
    island_reminder_pass({reminders, dispatch, stored, timers, status, port_}, now(), wall_now(),
                         workers.desktop.get());
}

void DozadaApp::check_fullscreen() {
    island_check_fullscreen(window, stored.config, workers.desktop.get());
}

// Compares the freshly loaded settings with those in force and restarts or adjusts only what
// differs. `old` is a clone because the clipboard step at the end still compares against it after
// stored.config has been replaced.
void DozadaApp::reload_settings() {
    const Instant t = now();
    if (!(t < timers.settings_checked_at) && t - timers.settings_checked_at < kSettingsCheckPeriod)
        return;
    timers.settings_checked_at = t;
    std::optional<int64_t> mtime = os::modified_ms(stored.config_path);
    // Tests for a different time, not a newer one, so a file restored with an older date is loaded
    // too.
    if (mtime == stored.config_mtime)
        return;
    // Stamped before the load, so a write that lands during it shows a new time at the next check
    // and is read again.
    stored.config_mtime = mtime;

    DozadaConfig old = stored.config.clone();
    DozadaConfig fresh = DozadaConfig::load_from(stored.config_path);
    // Nothing below runs in this case: the records are saved directly, without the retry stamp of
    // save_records, and the old settings stay in force until the window closes.
    if (!fresh.enabled) {
        ::dozada::dozada_log("disabled by config; closing");
        save_dozada_state(stored);
        port_.close();
        return;
    }
    // A configured 0 counts as 1, giving 1000 ms.
    if (fresh.metrics.interval_secs != old.metrics.interval_secs)
        perf.metrics->set_interval_ms(std::max<uint64_t>(fresh.metrics.interval_secs, 1) * 1000);
    // A change of the clipboard's `enabled` restarts the listener once the new settings hold.
    set_clipboard_capture_images(fresh.clipboard.capture_images);
    if (fresh.inbox.keep != old.inbox.keep) {
        // The capacity is at least 5, so keep = 2 still holds 5 messages; with 12 in the list, 7
        // are popped from the back at once.
        messages.inbox.capacity = std::max<uint64_t>(fresh.inbox.keep, 5);
        while (messages.inbox.messages.size() > messages.inbox.capacity)
            messages.inbox.messages.pop_back();
    }
    if (listeners_changed(fresh, old)) {
        // The new listeners start before the old set is replaced, the reverse of the API server
        // below. Without a starter an empty set takes over.
        InboxListeners next = deps_.start_inbox ? deps_.start_inbox(fresh) : InboxListeners{};
        workers.inbox_listeners = std::move(next);
        refresh_source_status(workers.inbox_listeners, messages.inbox, fresh);
    }
    if (fresh.api.enabled != old.api.enabled || fresh.api.port != old.api.port) {
        // The old server frees the port first.
        workers.api.reset();
        if (deps_.start_api)
            workers.api = deps_.start_api(fresh.api.enabled, fresh.api.port);
    }
    if (fresh.media.enabled != old.media.enabled) {
        workers.media.reset();
        if (deps_.start_media)
            workers.media = deps_.start_media(fresh.media.enabled);
        // Resetting the worker leaves its last report in `live`, so it is cleared here or the tab
        // would go on showing it.
        if (!fresh.media.enabled) {
            live.now_playing.reset();
            live.media_cover.reset();
            live.media_updated_at = now();
        }
    }
    // Only an edited last_tab moves the window; a reload for another setting leaves the shown tab
    // alone.
    if (fresh.ui.last_tab != old.ui.last_tab)
        window.tab = parse_panel_tab(fresh.ui.last_tab);
    if (fresh.clipboard.max_items != old.clipboard.max_items ||
        fresh.clipboard.max_image_mb != old.clipboard.max_image_mb)
        trim_clip_history(stored.clips, fresh.clipboard.max_items, fresh.clipboard.max_image_mb);
    if (fresh.ui.theme != old.ui.theme) {
        window.palette = resolve_dozada_theme(fresh.ui.theme, deps_.system_prefers_dark);
        timers.theme_checked_at = now();
    }
    // `fresh` is moved from here, so later steps must read stored.config.
    stored.config = std::move(fresh);
    if (deps_.start_workers)
        island_reload_clipboard(workers, stored.config, old);
    redraw();
}

void DozadaApp::poll_show_signal() {
    const Instant t = now();
    if (!(t < timers.show_signal_checked_at) &&
        t - timers.show_signal_checked_at < kShowSignalPeriod)
        return;
    timers.show_signal_checked_at = t;
    auto text = os::read_file(deps_.show_signal, kShowSignalMaxBytes);
    if (!text)
        return;
    std::optional<uint64_t> stamp = parse_show_signal(*text);
    // An old number stays on disk and is read again until a newer one replaces it.
    if (!stamp || *stamp <= hearing.show_signal_ms)
        return;
    // Remembered before the file is removed: if the removal fails, the same number is no longer
    // greater and can't toggle the panel twice.
    hearing.show_signal_ms = *stamp;
    // A signal toggles, so one that comes while the panel is open closes it.
    set_expanded(!window.expanded);
    os::remove_file_quiet(deps_.show_signal);
}

void DozadaApp::expire_status_each_second() {
    LocalTime lt = local_time_of(wall_now());
    uint32_t second = static_cast<uint32_t>(lt.hour * 3600 + lt.minute * 60 + lt.second);
    std::string date = local_date_text(lt);
    // Compares for equality, so a clock set back also counts as a new second. 09:30:05 is 34205,
    // and the date tells it from the same second of another day.
    if (timers.expiry_second && timers.expiry_second->second == second &&
        timers.expiry_second->first == date)
        return;
    timers.expiry_second.emplace(std::move(date), second);
    // Runs before the status check, so reminders are handled every new second even when no status
    // shows.
    run_reminder_pass();
    // A shown status is drawn again with every second until it expires.
    if (!status.text)
        return;
    if (whole_secs(now(), status.set_at) >= kStatusLifetimeSecs)
        status.text.reset();
    redraw();
}

// Resolves the palette even when the setting is unchanged, since system_prefers_dark may answer
// differently by then. Without a stamp it runs at once.
void DozadaApp::poll_theme() {
    const Instant t = now();
    if (timers.theme_checked_at && whole_secs(t, *timers.theme_checked_at) < kThemePollSecs)
        return;
    timers.theme_checked_at = t;
    window.palette = resolve_dozada_theme(stored.config.ui.theme, deps_.system_prefers_dark);
}

void DozadaApp::auto_collapse() {
    uint64_t limit = stored.config.behavior.auto_collapse_secs;
    // A limit of 0 turns automatic collapsing off.
    if (limit != 0 && window.expanded && whole_secs(now(), timers.last_interaction) >= limit)
        collapse();
}

void DozadaApp::trim_after_collapse() {
    // The start's atlas and the full bake's scratch are free once the full bake is in.
    if (const int swaps = port_.font_swaps(); swaps != window.font_swaps_seen) {
        window.font_swaps_seen = swaps;
        window.working_set_trimmed = false;
    }
    // Waits until the closing animation is nearly done. The flag keeps later calls from trimming
    // again until a changed swap count clears it.
    if (!window.expanded && window.expand_t < 0.02f && !window.working_set_trimmed) {
        window.working_set_trimmed = true;
        deps_.trim_working_set();
    }
}

}  // namespace doz::dozada
