#include "app/island_passes.hpp"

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

ZOrderGuard guard_of(DozadaApp& app) {
    return {app.window.hwnd, app.timers.zorder_checked_at, app.timers.dwm_applied_at};
}

QuickSearch search_of(DozadaApp& app) {
    return {app.search.input, app.search.edited_at,  app.search.pending, app.search.started_at,
            app.search.rx,    app.search.last_query, app.search.hits,    app.search.index_age_secs,
            app.search.error};
}

}  // namespace

void island_adopt_window(DozadaApp& app, dgui::DesktopWindows* desk) {
    const uint64_t native = app.port().window_id();
    if (!desk) {
        app.window.hwnd = native;
        return;
    }
    if (native == 0)
        app.window.hwnd = 0;
    else
        adopt_dozada_window(guard_of(app), *desk, native, log_line);
}

void island_guard_window(DozadaApp& app, dgui::DesktopWindows* desk) {
    if (desk)
        guard_z_order(guard_of(app), *desk, app.now(), log_line);
}

void island_start_clipboard(DozadaApp& app) {
    // Images are stored off the GUI thread; should the worker not start, they are stored
    // by the tick as they come.
    (void)app.workers.clip_intake.start_image_worker();
    set_clipboard_capture_images(app.stored.config.clipboard.capture_images);
    if (app.stored.config.clipboard.enabled)
        app.workers.clipboard_listener =
            start_clipboard_listener(app.stored.config.clipboard.capture_images);
}

void island_reload_clipboard(DozadaApp& app, const DozadaConfig& old) {
    set_clipboard_capture_images(app.stored.config.clipboard.capture_images);
    if (app.stored.config.clipboard.enabled == old.clipboard.enabled)
        return;
    // The old listener goes first: one listener owns the sender slot at a time.
    app.workers.clipboard_listener.reset();
    if (app.stored.config.clipboard.enabled)
        app.workers.clipboard_listener =
            start_clipboard_listener(app.stored.config.clipboard.capture_images);
}

void island_take_captures(DozadaApp& app, ClipIntake& intake) {
    if (!app.workers.clipboard_listener)
        return;
    if (intake.take_captures(app.workers.clipboard_listener->rx(), app.stored) > 0)
        island_clips_added(app);
    // An image still being stored is looked for again on a later tick.
    if (intake.images_pending())
        app.port().request_redraw_after(100);
}

void island_clips_added(DozadaApp& app) {
    app.mark_save_due();
    // The file failed to load and is kept for the user: the save will be refused.
    if (is_read_only(app.stored.clips.path))
        app.set_status(std::string(kClipsNotKeptStatus));
    app.port().request_redraw_after(0);
}

void island_reminder_pass(DozadaApp& app, dgui::DesktopWindows* desk) {
    ReminderDeps deps;
    deps.notification_busy = [desk] { return desk && notification_busy(*desk); };
    deps.chime = [] { play_chime(); };
    deps.log = log_line;
    const SystemTime wall = app.wall_now();
    ReminderFields fields{app.reminders.today,    app.reminders.clock_second,
                          app.reminders.deferred, app.dispatch.last_at,
                          app.dispatch.rx,        app.dispatch.queue};
    const std::string day_before = app.reminders.today;
    ReminderPass pass = run_reminder_pass(fields, app.stored, local_time_of(wall), app.now(), deps);
    if (!pass.ran)
        return;
    // Only a pass that changed what is shown asks for another frame.
    bool changed = pass.due || app.reminders.today != day_before;
    if (pass.due)
        app.mark_save_due();
    if (pass.announced) {
        app.reminders.banner = ReminderBanner{*pass.announced, wall};
        app.set_status("提醒：" + *pass.announced);
        changed = true;
    }
    if (app.reminders.banner && wall - app.reminders.banner->shown_at > kReminderBannerLife) {
        app.reminders.banner.reset();
        changed = true;
    }
    if (changed)
        app.port().request_redraw_after(0);
}

void island_check_fullscreen(DozadaApp& app, dgui::DesktopWindows* desk) {
    FullscreenInput in{app.window.hwnd,  app.window.monitor_rect, app.window.work_rect,
                       app.window.scale, app.window.expanded,     &app.stored.config.behavior};
    if (desk) {
        app.window.parked = check_fullscreen(*desk, in, app.window.parked, log_line);
    } else if (app.window.parked) {
        // Without a desktop to ask, nothing counts as full screen.
        if (app.stored.config.behavior.hide_fullscreen)
            log_line("fullscreen=false → shown");
        app.window.parked = false;
    }
}

void island_poll_search(DozadaApp& app) {
    if (poll_quick_search(search_of(app), app.now()))
        app.port().request_redraw_after(0);
}

void island_search_edited(DozadaApp& app) {
    search_query_edited(search_of(app), app.now());
}

}  // namespace doz::dozada
