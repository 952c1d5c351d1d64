/*
 * Runs the steps before and after the drawing of each frame and decides when the next frame is
 * due. begin_frame takes the window, its scale, the tick, dropped files and the animation in turn,
 * then either holds a parked window off screen or places it and returns a plan to draw. end_frame
 * applies pointer, grip, focus and Escape, then makes a redraw request from the state they leave.
 * The steps share the window state, the timers and the stored configuration, so their order
 * matters.
 */
#include "app/frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/dozada_app.hpp"
#include "app/island_passes.hpp"
#include "app/record_saves.hpp"
#include "app/tick.hpp"
#include "log.hpp"
#include "passes/quick_search_poll.hpp"
#include "passes/reminders.hpp"

namespace doz::dozada {

namespace {

// Whole milliseconds from `now` to `at`, rounded up; 0 once it has come.
int ms_until(Instant now, Instant at) {
    if (at <= now)
        return 0;
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(at - now).count();
    // Rounding up keeps a frame from waking just before its deadline: 1200 microseconds give 2 ms,
    // not 1. The cap of one day keeps the value within an int.
    return int(std::min<int64_t>((us + 999) / 1000, 24 * 3600 * 1000));
}

void keep_earliest(std::optional<int>& due, int ms) {
    // An empty `due` takes the first value offered.
    if (!due || ms < *due)
        due = ms;
}

}  // namespace

int redraw_delay_ms(const RedrawState& s) {
    // Animating means the opening is still more than 0.001 from its end, which is 1 when expanded
    // and 0 when collapsed. This comes first because no other delay may slow the animation.
    if (s.expanded ? std::fabs(1.0f - s.expand_t) > 0.001f : std::fabs(s.expand_t) > 0.001f)
        return kAnimatingFrameMs;
    if (s.banner_or_pulse && !s.expanded)
        return kPulseFrameMs;
    // Just after the next full second or minute, so the clock turns over on time.
    const int to_second = 1000 - s.local_millisecond;
    // At second 58 and millisecond 250, `to_second` is 750; the delay is 750 ms when seconds
    // matter and 1 * 1000 + 750 = 1750 ms when only the minute does.
    int ms = s.each_second ? to_second : (59 - s.local_second) * 1000 + to_second;
    // At millisecond 990 the next second is 10 ms away, and the delay becomes 16 ms, which still
    // lands after the turn.
    ms = std::max(ms, kAnimatingFrameMs);
    // Reached only with the panel expanded, as the collapsed case has returned above.
    if (s.banner_or_pulse)
        ms = std::min(ms, kExpandedFrameMs);
    // A timer may go below the 16 ms floor. One that is already due gives 1 ms, so the delay is
    // never zero or negative.
    if (s.timer_ms)
        ms = std::min(ms, std::max(*s.timer_ms, 1));
    return ms;
}

dgui::Vec2 resize_panel(dgui::Vec2 size, dgui::Vec2 delta) {
    // The step is limited before the size is: a width of 700 dragged by 90 moves by 60 to 760 and
    // is then held at 720.
    float dx = std::clamp(delta.x, -kGripMaxStep, kGripMaxStep);
    float dy = std::clamp(delta.y, -kGripMaxStep, kGripMaxStep);
    return {std::clamp(size.x + dx, kPanelMinWidth, kPanelMaxWidth),
            std::clamp(size.y + dy, kPanelMinHeight, kPanelMaxHeight)};
}

void DozadaApp::adopt_window() {
    island_adopt_window(window, timers, port_.window_id(), workers.desktop.get());
}

void DozadaApp::guard_window() {
    island_guard_window(window, timers, workers.desktop.get(), now());
}

void DozadaApp::follow_window_scale() {
    if (window.hwnd != 0) {
        // Scales below 1 are raised to 1, and the 0.01 threshold below ignores tiny differences.
        float s = std::max(port_.window_scale(), 1.0f);
        if (std::fabs(s - window.scale) > 0.01f) {
            ::dozada::dozada_log(fmt::format("scale {}", s));
            window.scale = s;
        }
        // While parked the window sits off every monitor: keep the home monitor.
        if (!window.parked) {
            if (auto m = port_.monitor()) {
                window.monitor_rect = m->monitor_rect;
                window.work_rect = m->work_rect;
            }
        }
    }
    // Outside the window check, so the drawing scale is brought in line with the stored one even
    // before a window exists.
    if (std::fabs(port_.drawing_scale() - window.scale) > 1e-4f)
        port_.set_drawing_scale(window.scale);
}

void DozadaApp::take_drops(const std::vector<std::string>& drops) {
    bool hovering = port_.file_drag_over();
    if (hovering != window.hovering_files) {
        window.hovering_files = hovering;
        redraw();
    }
    std::vector<std::filesystem::path> paths;
    for (const std::string& entry : drops) {
        // Entries that yield no path are skipped, and no job starts when none is left.
        if (auto p = dropped_path(entry))
            paths.push_back(std::move(*p));
    }
    if (!paths.empty())
        start_organize_job(std::move(paths), false);
}

void DozadaApp::step_animation() {
    const Instant t = now();
    // A parked window heads for 0 even while it still counts as expanded.
    const float target = window.expanded && !window.parked ? 1.0f : 0.0f;
    // One step per animating frame's time: frames that come sooner (input, other redraws)
    // take none, a late one the steps it missed, so opening takes its ~13 steps' time.
    const auto step = std::chrono::milliseconds(kAnimatingFrameMs);
    if (window.expand_t != target && !window.expand_step_at)
        window.expand_step_at = t - step;  // the first step is at once
    // If 40 ms have passed since the stamp, two steps run and 8 ms carry over to the next frame.
    // The stamp advances with each step, so the loop ends even if the target is not reached.
    while (window.expand_t != target && t - *window.expand_step_at >= step) {
        window.expand_t = step_expand(window.expand_t, window.expanded, window.parked);
        *window.expand_step_at += step;
    }
    // An empty stamp marks the animation as finished and lets the next one take its first step at
    // once.
    if (window.expand_t == target)
        window.expand_step_at.reset();
}

void DozadaApp::hold_parked_window() {
    dgui::IRect r = parked_window_rect(geometry_input());
    // last_rect is shared with place_window, so the window is moved only when its rectangle
    // changes, and leaving the parked place counts as a change.
    if (window.hwnd != 0 && window.last_rect != r) {
        window.last_rect = r;
        port_.park(r);
    }
    // The parked path attaches the wakers and requests its next frame here, at a fixed interval
    // instead of the computed schedule.
    attach_wakers();
    port_.request_redraw_after(kParkedFrameMs);
}

FramePlan DozadaApp::place_window() {
    FramePlan plan;
    plan.geometry = geometry();
    if (window.hwnd != 0 && window.last_rect != plan.geometry.window_rect) {
        window.last_rect = plan.geometry.window_rect;
        port_.place(plan.geometry.window_rect);
    }
    plan.capsule = capsule_view();
    plan.draw = true;
    return plan;
}

FramePlan DozadaApp::begin_frame(const std::vector<std::string>& drops) {
    adopt_window();
    follow_window_scale();
    tick();
    take_drops(drops);
    step_animation();
    // Read after tick, whose full-screen check can change it. The empty plan returned here leaves
    // out the geometry and capsule that place_window fills in.
    if (window.parked) {
        hold_parked_window();
        return {};
    }
    return place_window();
}

void DozadaApp::apply_capsule_clicks(bool capsule_clicked, bool close_clicked) {
    // The close click wins and returns, so the same click cannot also toggle the capsule.
    if (close_clicked && window.expanded) {
        collapse();
        return;
    }
    // The capsule toggles only while the panel is less than half open; a click early in the
    // opening collapses it again.
    if (capsule_clicked && !close_clicked && window.expand_t < 0.5f) {
        if (window.expanded)
            collapse();
        else
            set_expanded(true);
        window.parked = false;
    }
}

void DozadaApp::track_pointer(bool inside) {
    if (inside != window.pointer_inside) {
        window.pointer_inside = inside;
        // Entering counts as an interaction and pushes back the automatic collapse; leaving does
        // not.
        if (window.pointer_inside)
            timers.last_interaction = now();
    }
}

bool DozadaApp::follow_grip(const GripInput& grip) {
    if (!grip.exists)
        return false;
    // The grip does not resize until the panel is practically open, but hovering it still asks for
    // the resize cursor.
    if (!(window.expanded && window.expand_t >= 0.99f))
        return grip.hovered;
    if (grip.dragging && (grip.delta.x != 0 || grip.delta.y != 0)) {
        // The configuration itself holds the current size, so each frame's delta adds to the
        // result of the last.
        dgui::Vec2 size =
            resize_panel({stored.config.ui.panel_width, stored.config.ui.panel_height}, grip.delta);
        stored.config.ui.panel_width = size.x;
        stored.config.ui.panel_height = size.y;
        timers.last_interaction = now();
        mark_save_due();
        redraw();
    }
    // Dragging only marks a save as due; letting go saves right away.
    if (grip.released)
        save_all();
    return grip.hovered || grip.dragging;
}

void DozadaApp::collapse_on_focus_loss() {
    if (window.expanded && port_.focus_report() == FocusReport::unfocused) {
        if (!timers.unfocused_since)
            timers.unfocused_since = now();
        // The loss must last the full 260 ms. Any other focus report in between clears the stamp,
        // so a brief loss leaves the panel open.
        if (now() - *timers.unfocused_since >= kFocusLossCollapse)
            collapse();
    } else {
        timers.unfocused_since.reset();
    }
}

bool DozadaApp::end_frame(const FrameEnd& end) {
    // The panel's actions are applied before this, in the order appended, once the panel
    // draws.
    track_pointer(end.pointer_inside);
    const bool resize_cursor = follow_grip(end.grip);
    guard_window();
    collapse_on_focus_loss();
    if (window.expanded && end.escape_pressed)
        collapse();
    attach_wakers();
    // Comes last so that the schedule sees a collapse or resize made by the steps above.
    port_.request_redraw_after(next_redraw_ms());
    return resize_cursor;
}

std::optional<int> DozadaApp::next_timer_ms() const {
    const Instant t = now();
    std::optional<int> due;
    auto at = [&](Instant when) { keep_earliest(due, ms_until(t, when)); };
    // The tick's first half runs at most every kTickGate: what it serves waits for that.
    const Instant gate = timers.last_tick_at + kTickGate;
    // A check that is already overdue still waits for the gate, since a frame before it could not
    // serve the check.
    auto gated = [&](Instant when) { at(std::max(when, gate)); };
    const bool watching = hearing.heard_by_watch();
    if (hearing.worker_news->load() || (watching && hearing.files_heard->load()))
        at(gate);
    // Timed polling is needed only when no watch reports changes or a signal is still unread. The
    // settings check follows the same rule.
    if (!watching || hearing.show_signal_unread)
        gated(timers.show_signal_checked_at + kShowSignalPeriod);
    if (!watching || hearing.settings_unread)
        gated(timers.settings_checked_at + kSettingsCheckPeriod);
    if (auto d = save_at(stored, timers))
        gated(*d);
    // The debounce counts only while no search is pending.
    if (search.edited_at && !search.pending)
        gated(*search.edited_at + kSearchDebounce);
    if (search.started_at)
        gated(*search.started_at + std::chrono::seconds(kSearchTimeoutSecs + 1));
    if (stored.config.behavior.hide_fullscreen)
        at(timers.fullscreen_checked_at + kFullscreenCheckPeriod);
    if (timers.theme_checked_at)
        at(*timers.theme_checked_at + std::chrono::seconds(kThemePollSecs));
    if (window.expanded) {
        if (timers.unfocused_since)
            at(*timers.unfocused_since + kFocusLossCollapse);
        // A limit of 0 turns the automatic collapse off.
        if (uint64_t limit = stored.config.behavior.auto_collapse_secs; limit != 0)
            at(timers.last_interaction + std::chrono::seconds(limit));
        if (live.now_playing && live.now_playing->playing)
            keep_earliest(due, kExpandedFrameMs);
    }
    return due;
}

int DozadaApp::next_redraw_ms() const {
    const SystemTime wall = wall_now();
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
    RedrawState s;
    s.expanded = window.expanded;
    s.expand_t = window.expand_t;
    s.banner_or_pulse = reminders.banner || live.pulse_started_at;
    // The second modulo keeps the result in 0..999 for times before the epoch: -1 becomes 999.
    s.local_millisecond = static_cast<int>(((ms % 1000) + 1000) % 1000);
    const LocalTime local = local_time_of(wall);
    s.local_second = local.second;
    // What turns with the seconds: the clock's seconds; a card's time left (capsule and
    // live tab); the status until it expires; held-back reminders, which look again; in
    // the open panel the messages' ages and the tasks' due colours.
    const bool panel_seconds =
        window.expanded &&
        (window.tab == PanelTab::Inbox ||
         (window.tab == PanelTab::Tasks &&
          std::any_of(stored.tasks.file.tasks.begin(), stored.tasks.file.tasks.end(),
                      [](const Task& task) { return task.at.has_value(); })));
    s.each_second = (stored.config.clock.show && stored.config.clock.show_seconds) || status.text ||
                    !live.push_cards.empty() || reminders.deferred || panel_seconds;
    s.timer_ms = next_timer_ms();
    const uint32_t second_of_day =
        uint32_t(local.hour) * 3600 + uint32_t(local.minute) * 60 + uint32_t(local.second);
    // With the next reminder at second 32400, the clock at 32395 and 400 ms gone, the delay is
    // 5000 - 400 = 4600 ms.
    if (auto next = next_reminder_second(stored.tasks.file.tasks, reminders.today, second_of_day))
        keep_earliest(s.timer_ms, int(*next - second_of_day) * 1000 - s.local_millisecond);
    return redraw_delay_ms(s);
}

// Runs every frame because receivers are created and replaced while the app runs, and a new one
// has no hook yet. A receiver left out here would have its values wait for the next scheduled
// frame.
void DozadaApp::attach_wakers() {
    const auto& hook = hearing.ready_hook;
    if (workers.api)
        workers.api->events.on_ready(hook);
    if (workers.media)
        workers.media->rx.on_ready(hook);
    if (workers.library_rx)
        workers.library_rx->on_ready(hook);
    if (workers.apps_rx)
        workers.apps_rx->on_ready(hook);
    if (workers.organize_rx)
        workers.organize_rx->on_ready(hook);
    if (dispatch.rx)
        dispatch.rx->on_ready(hook);
    if (search.rx)
        search.rx->on_ready(hook);
    if (workers.inbox_listeners.taskbar)
        workers.inbox_listeners.taskbar->receiver.on_ready(hook);
    if (workers.inbox_listeners.notification)
        workers.inbox_listeners.notification->receiver.on_ready(hook);
    if (workers.inbox_listeners.mail)
        workers.inbox_listeners.mail->receiver.on_ready(hook);
    if (workers.clipboard_listener)
        workers.clipboard_listener->rx().on_ready(hook);
}

void DozadaApp::set_expanded(bool want) {
    // Repeating the current state has no effect, so it neither saves nor restarts the collapse
    // timer.
    if (window.expanded == want)
        return;
    window.expanded = want;
    timers.last_interaction = now();
    if (want) {
        window.working_set_trimmed = false;
        // A stamp left from an earlier focus loss would otherwise collapse the panel soon after it
        // opens.
        timers.unfocused_since.reset();
        // Keyboard input (Escape) reaches the island, and losing the focus collapses it.
        port_.focus();
    } else {
        save_all();
    }
    mark_save_due();
    redraw();
}

void DozadaApp::collapse() {
    if (window.expanded)
        set_expanded(false);
}

void DozadaApp::on_exit() {
    // The ordinary save goes first, so the step below deals with the tasks it could not write.
    save_dozada_state(stored);
    // Tasks that still cannot reach their file are not dropped with the process.
    keep_unsaved_tasks(stored.tasks);
}

}  // namespace doz::dozada
