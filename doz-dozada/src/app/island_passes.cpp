/*
 * Connects the island's state to the passes that do the work. Each function hands a pass the
 * fields it needs, then turns its result into state changes, status text, a save stamp or a redraw
 * request. Passes that run on every tick request a frame only when something changed or is still
 * pending, so an idle island is not kept drawing. The clipboard functions also decide when the
 * listener exists.
 */
#include "app/island_passes.hpp"

#include "app/record_saves.hpp"
#include "doz/config_store.hpp"
#include "log.hpp"
#include "passes/chime.hpp"
#include "passes/fullscreen.hpp"
#include "passes/quick_search_poll.hpp"
#include "passes/reminders.hpp"
#include "passes/zorder_guard.hpp"

namespace doz::dozada {
namespace {

void log_line(std::string_view line) {
    ::dozada::dozada_log(line);
}

// Adoption and the z-order guard both get their handle and time stamps from here, so they work
// from the same fields.
ZOrderGuard guard_of(IslandWindow& window, IslandTimers& timers) {
    return {window.hwnd, timers.zorder_checked_at, timers.dwm_applied_at};
}

}  // namespace

void island_adopt_window(IslandWindow& window, IslandTimers& timers, uint64_t native,
                         dgui::DesktopWindows* desk) {
    // Without a desktop the native handle is taken over as it is, so 0 also clears the stored one.
    if (!desk) {
        window.hwnd = native;
        return;
    }
    // A missing window is handled here, so adoption only runs with a real handle.
    if (native == 0)
        window.hwnd = 0;
    else
        adopt_dozada_window(guard_of(window, timers), *desk, native, log_line);
}

void island_guard_window(IslandWindow& window, IslandTimers& timers, dgui::DesktopWindows* desk,
                         Instant now) {
    if (desk)
        guard_z_order(guard_of(window, timers), *desk, now, log_line);
}

void island_start_clipboard(IslandWorkers& workers, const DozadaConfig& config) {
    // Images are stored off the GUI thread; should the worker not start, they are stored
    // by the tick as they come.
    (void)workers.clip_intake.start_image_worker();
    // Set before the listener starts, and also when the clipboard is disabled.
    set_clipboard_capture_images(config.clipboard.capture_images);
    if (config.clipboard.enabled)
        workers.clipboard_listener = start_clipboard_listener(config.clipboard.capture_images);
}

void island_reload_clipboard(IslandWorkers& workers, const DozadaConfig& config,
                             const DozadaConfig& old) {
    // Applied on every reload, because a change to capture_images alone leaves the running
    // listener in place and returns below.
    set_clipboard_capture_images(config.clipboard.capture_images);
    if (config.clipboard.enabled == old.clipboard.enabled)
        return;
    // The old listener goes first: one listener owns the sender slot at a time.
    workers.clipboard_listener.reset();
    if (config.clipboard.enabled)
        workers.clipboard_listener = start_clipboard_listener(config.clipboard.capture_images);
}

void island_take_captures(IslandWorkers& workers, const ClipIntakeParts& parts, Instant now) {
    if (!workers.clipboard_listener)
        return;
    ClipIntake& intake = workers.clip_intake;
    // Only a positive count stamps a save and redraws; a call that adds nothing has no such
    // effect.
    if (intake.take_captures(workers.clipboard_listener->rx(), parts.stored) > 0)
        island_clips_added(parts, now);
    // An image still being stored is looked for again on a later tick.
    if (intake.images_pending())
        parts.port.request_redraw_after(100);
}

void island_clips_added(const ClipIntakeParts& parts, Instant now) {
    // The save is stamped even for a read-only history, and the status then tells the user that
    // new entries are not kept.
    mark_save_due(parts.stored, parts.timers, now);
    // The file failed to load and is kept for the user: the save will be refused.
    if (is_read_only(parts.stored.clips.path))
        parts.status.set(std::string(kClipsNotKeptStatus), now);
    parts.port.request_redraw_after(0);
}

void island_reminder_pass(const ReminderParts& parts, Instant now, SystemTime wall,
                          dgui::DesktopWindows* desk) {
    ReminderDeps deps;
    // With no desktop to ask, notifications never count as busy. The lambda holds the bare
    // pointer, which is enough because `deps` lives only for this call.
    deps.notification_busy = [desk] { return desk && notification_busy(*desk); };
    deps.chime = [] { play_chime(); };
    deps.log = log_line;
    ReminderRun& run = parts.reminders;
    DispatchState& dispatch = parts.dispatch;
    // The pass works on the reminder run and the dispatch state together, so a due reminder can
    // also lead to a dispatch.
    ReminderFields fields{run.today,        run.clock_second, run.deferred,
                          dispatch.last_at, dispatch.rx,      dispatch.queue};
    // Copied before the pass, which may move `today` on; the comparison below then notices a new
    // day and redraws.
    const std::string day_before = run.today;
    ReminderPass pass = run_reminder_pass(fields, parts.stored, local_time_of(wall), now, deps);
    // A pass that did not run also leaves the banner's expiry for a later call.
    if (!pass.ran)
        return;
    // Only a pass that changed what is shown asks for another frame.
    bool changed = pass.due || run.today != day_before;
    if (pass.due)
        mark_save_due(parts.stored, parts.timers, now);
    if (pass.announced) {
        // A new banner replaces the one on show, and its wall time starts the display period
        // again.
        run.banner = ReminderBanner{*pass.announced, wall};
        parts.status.set("提醒：" + *pass.announced, now);
        changed = true;
    }
    // Checked after the announcement, so a banner set in this pass has age zero and stays.
    if (run.banner && wall - run.banner->shown_at > kReminderBannerLife) {
        run.banner.reset();
        changed = true;
    }
    if (changed)
        parts.port.request_redraw_after(0);
}

void island_check_fullscreen(IslandWindow& window, const DozadaConfig& config,
                             dgui::DesktopWindows* desk) {
    FullscreenInput in{window.hwnd,  window.monitor_rect, window.work_rect,
                       window.scale, window.expanded,     &config.behavior};
    if (desk) {
        // The previous `parked` value goes in with the window's data, and the answer replaces it.
        window.parked = check_fullscreen(*desk, in, window.parked, log_line);
    } else if (window.parked) {
        // Without a desktop to ask, nothing counts as full screen.
        if (config.behavior.hide_fullscreen)
            log_line("fullscreen=false → shown");
        window.parked = false;
    }
}

void island_poll_search(SearchTab& search, IslandPort& port, Instant now) {
    // The poll also handles the time-out and the delayed start, and a frame is requested only when
    // it reports a change.
    if (poll_quick_search(search, now))
        port.request_redraw_after(0);
}

void island_search_edited(SearchTab& search, Instant now) {
    search_query_edited(search, now);
}

}  // namespace doz::dozada
