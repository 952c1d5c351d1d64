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
    return {app.hwnd, app.zorder_checked_at, app.dwm_applied_at};
}

QuickSearch search_of(DozadaApp& app) {
    return {app.search_input, app.search_edited_at,  app.search_pending, app.search_started_at,
            app.search_rx,    app.search_last_query, app.search_hits,    app.search_index_age_secs,
            app.search_error};
}

}  // namespace

void island_adopt_window(DozadaApp& app, dgui::DesktopWindows* desk) {
    const uint64_t native = app.port().window_id();
    if (!desk) {
        app.hwnd = native;
        return;
    }
    if (native == 0)
        app.hwnd = 0;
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
    (void)app.clip_intake.start_image_worker();
    set_clipboard_capture_images(app.config.clipboard.capture_images);
    if (app.config.clipboard.enabled)
        app.clipboard_listener = start_clipboard_listener(app.config.clipboard.capture_images);
}

void island_reload_clipboard(DozadaApp& app, const DozadaConfig& old) {
    set_clipboard_capture_images(app.config.clipboard.capture_images);
    if (app.config.clipboard.enabled == old.clipboard.enabled)
        return;
    // The old listener goes first: one listener owns the sender slot at a time.
    app.clipboard_listener.reset();
    if (app.config.clipboard.enabled)
        app.clipboard_listener = start_clipboard_listener(app.config.clipboard.capture_images);
}

void island_take_captures(DozadaApp& app, ClipIntake& intake) {
    if (!app.clipboard_listener)
        return;
    if (intake.take_captures(app.clipboard_listener->rx(), app) > 0)
        island_clips_added(app);
    // An image still being stored is looked for again on a later tick.
    if (intake.images_pending())
        app.port().request_redraw_after(100);
}

void island_clips_added(DozadaApp& app) {
    app.mark_save_due();
    // The file failed to load and is kept for the user: the save will be refused.
    if (is_read_only(app.clips.path))
        app.set_status(std::string(kClipsNotKeptStatus));
    app.port().request_redraw_after(0);
}

void island_reminder_pass(DozadaApp& app, dgui::DesktopWindows* desk) {
    ReminderDeps deps;
    deps.notification_busy = [desk] { return desk && notification_busy(*desk); };
    deps.chime = [] { play_chime(); };
    deps.log = log_line;
    const SystemTime wall = app.wall_now();
    ReminderFields fields{
        app.today,       app.clock_second,  app.reminders_deferred, app.last_dispatch_at,
        app.dispatch_rx, app.dispatch_queue};
    const std::string day_before = app.today;
    ReminderPass pass = run_reminder_pass(fields, app, local_time_of(wall), app.now(), deps);
    if (!pass.ran)
        return;
    // Only a pass that changed what is shown asks for another frame.
    bool changed = pass.due || app.today != day_before;
    if (pass.due)
        app.mark_save_due();
    if (pass.announced) {
        app.reminder_banner = ReminderBanner{*pass.announced, wall};
        app.set_status("提醒：" + *pass.announced);
        changed = true;
    }
    if (app.reminder_banner && wall - app.reminder_banner->shown_at > kReminderBannerLife) {
        app.reminder_banner.reset();
        changed = true;
    }
    if (changed)
        app.port().request_redraw_after(0);
}

void island_check_fullscreen(DozadaApp& app, dgui::DesktopWindows* desk) {
    FullscreenInput in{app.hwnd,  app.monitor_rect, app.work_rect,
                       app.scale, app.expanded,     &app.config.behavior};
    if (desk) {
        app.parked = check_fullscreen(*desk, in, app.parked, log_line);
    } else if (app.parked) {
        // Without a desktop to ask, nothing counts as full screen.
        if (app.config.behavior.hide_fullscreen)
            log_line("fullscreen=false → shown");
        app.parked = false;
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
