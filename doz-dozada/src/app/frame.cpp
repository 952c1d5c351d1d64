#include "app/frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/dozada_app.hpp"
#include "app/island_passes.hpp"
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
    return int(std::min<int64_t>((us + 999) / 1000, 24 * 3600 * 1000));
}

void keep_earliest(std::optional<int>& due, int ms) {
    if (!due || ms < *due)
        due = ms;
}

}  // namespace

int redraw_delay_ms(const RedrawState& s) {
    if (s.expanded ? std::fabs(1.0f - s.expand_t) > 0.001f : std::fabs(s.expand_t) > 0.001f)
        return kAnimatingFrameMs;
    if (s.banner_or_pulse && !s.expanded)
        return kPulseFrameMs;
    // Just after the next full second or minute, so the clock turns over on time.
    const int to_second = 1000 - s.local_millisecond;
    int ms = s.each_second ? to_second : (59 - s.local_second) * 1000 + to_second;
    ms = std::max(ms, kAnimatingFrameMs);
    if (s.banner_or_pulse)
        ms = std::min(ms, kExpandedFrameMs);
    if (s.timer_ms)
        ms = std::min(ms, std::max(*s.timer_ms, 1));
    return ms;
}

dgui::Vec2 resize_panel(dgui::Vec2 size, dgui::Vec2 delta) {
    float dx = std::clamp(delta.x, -kGripMaxStep, kGripMaxStep);
    float dy = std::clamp(delta.y, -kGripMaxStep, kGripMaxStep);
    return {std::clamp(size.x + dx, kPanelMinWidth, kPanelMaxWidth),
            std::clamp(size.y + dy, kPanelMinHeight, kPanelMaxHeight)};
}

void DozadaApp::adopt_window() {
    island_adopt_window(*this, desktop.get());
}

void DozadaApp::guard_window() {
    island_guard_window(*this, desktop.get());
}

void DozadaApp::follow_window_scale() {
    if (hwnd != 0) {
        float s = std::max(port_.window_scale(), 1.0f);
        if (std::fabs(s - scale) > 0.01f) {
            ::dozada::dozada_log(fmt::format("scale {}", s));
            scale = s;
        }
        // While parked the window sits off every monitor: keep the home monitor.
        if (!parked) {
            if (auto m = port_.monitor()) {
                monitor_rect = m->monitor_rect;
                work_rect = m->work_rect;
            }
        }
    }
    if (std::fabs(port_.drawing_scale() - scale) > 1e-4f)
        port_.set_drawing_scale(scale);
}

void DozadaApp::take_drops(const std::vector<std::string>& drops) {
    bool hovering = port_.file_drag_over();
    if (hovering != hovering_files) {
        hovering_files = hovering;
        redraw();
    }
    std::vector<std::filesystem::path> paths;
    for (const std::string& entry : drops) {
        if (auto p = dropped_path(entry))
            paths.push_back(std::move(*p));
    }
    if (!paths.empty())
        start_organize_job(std::move(paths), false);
}

void DozadaApp::step_animation() {
    const Instant t = now();
    const float target = expanded && !parked ? 1.0f : 0.0f;
    // One step per animating frame's time: frames that come sooner (input, other redraws)
    // take none, a late one the steps it missed, so opening takes its ~13 steps' time.
    const auto step = std::chrono::milliseconds(kAnimatingFrameMs);
    if (expand_t != target && !expand_step_at)
        expand_step_at = t - step;  // the first step is at once
    while (expand_t != target && t - *expand_step_at >= step) {
        expand_t = step_expand(expand_t, expanded, parked);
        *expand_step_at += step;
    }
    if (expand_t == target)
        expand_step_at.reset();
}

void DozadaApp::hold_parked_window() {
    dgui::IRect r = parked_window_rect(geometry_input());
    if (hwnd != 0 && last_window_rect != r) {
        last_window_rect = r;
        port_.park(r);
    }
    attach_wakers();
    port_.request_redraw_after(kParkedFrameMs);
}

FramePlan DozadaApp::place_window() {
    FramePlan plan;
    plan.geometry = geometry();
    if (hwnd != 0 && last_window_rect != plan.geometry.window_rect) {
        last_window_rect = plan.geometry.window_rect;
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
    if (parked) {
        hold_parked_window();
        return {};
    }
    return place_window();
}

void DozadaApp::apply_capsule_clicks(bool capsule_clicked, bool close_clicked) {
    if (close_clicked && expanded) {
        collapse();
        return;
    }
    if (capsule_clicked && !close_clicked && expand_t < 0.5f) {
        if (expanded)
            collapse();
        else
            set_expanded(true);
        parked = false;
    }
}

void DozadaApp::track_pointer(bool inside) {
    if (inside != pointer_inside) {
        pointer_inside = inside;
        if (pointer_inside)
            last_interaction = now();
    }
}

bool DozadaApp::follow_grip(const GripInput& grip) {
    if (!grip.exists)
        return false;
    if (!(expanded && expand_t >= 0.99f))
        return grip.hovered;
    if (grip.dragging && (grip.delta.x != 0 || grip.delta.y != 0)) {
        dgui::Vec2 size = resize_panel({config.ui.panel_width, config.ui.panel_height}, grip.delta);
        config.ui.panel_width = size.x;
        config.ui.panel_height = size.y;
        last_interaction = now();
        mark_save_due();
        redraw();
    }
    if (grip.released)
        save_all();
    return grip.hovered || grip.dragging;
}

void DozadaApp::collapse_on_focus_loss() {
    if (expanded && port_.focus_report() == FocusReport::unfocused) {
        if (!unfocused_since)
            unfocused_since = now();
        if (now() - *unfocused_since >= kFocusLossCollapse)
            collapse();
    } else {
        unfocused_since.reset();
    }
}

bool DozadaApp::end_frame(const FrameEnd& end) {
    // The panel's actions are applied before this, in the order appended, once the panel
    // draws.
    track_pointer(end.pointer_inside);
    const bool resize_cursor = follow_grip(end.grip);
    guard_window();
    collapse_on_focus_loss();
    if (expanded && end.escape_pressed)
        collapse();
    attach_wakers();
    port_.request_redraw_after(next_redraw_ms());
    return resize_cursor;
}

std::optional<int> DozadaApp::next_timer_ms() const {
    const Instant t = now();
    std::optional<int> due;
    auto at = [&](Instant when) { keep_earliest(due, ms_until(t, when)); };
    // The tick's first half runs at most every kTickGate: what it serves waits for that.
    const Instant gate = last_tick_at + kTickGate;
    auto gated = [&](Instant when) { at(std::max(when, gate)); };
    const bool hearing = files_heard_by_watch();
    if (worker_news->load() || (hearing && files_heard->load()))
        at(gate);
    if (!hearing || show_signal_unread)
        gated(show_signal_checked_at + kShowSignalPeriod);
    if (!hearing || settings_unread)
        gated(settings_checked_at + kSettingsCheckPeriod);
    if (auto d = save_at())
        gated(*d);
    if (search_edited_at && !search_pending)
        gated(*search_edited_at + kSearchDebounce);
    if (search_started_at)
        gated(*search_started_at + std::chrono::seconds(kSearchTimeoutSecs + 1));
    if (config.behavior.hide_fullscreen)
        at(fullscreen_checked_at + kFullscreenCheckPeriod);
    if (theme_checked_at)
        at(*theme_checked_at + std::chrono::seconds(kThemePollSecs));
    if (expanded) {
        if (unfocused_since)
            at(*unfocused_since + kFocusLossCollapse);
        if (uint64_t limit = config.behavior.auto_collapse_secs; limit != 0)
            at(last_interaction + std::chrono::seconds(limit));
        if (media_now_playing && media_now_playing->playing)
            keep_earliest(due, kExpandedFrameMs);
    }
    return due;
}

int DozadaApp::next_redraw_ms() const {
    const SystemTime wall = wall_now();
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
    RedrawState s;
    s.expanded = expanded;
    s.expand_t = expand_t;
    s.banner_or_pulse = reminder_banner || pulse_started_at;
    s.local_millisecond = static_cast<int>(((ms % 1000) + 1000) % 1000);
    const LocalTime local = local_time_of(wall);
    s.local_second = local.second;
    // What turns with the seconds: the clock's seconds; a card's time left (capsule and
    // live tab); the status until it expires; held-back reminders, which look again; in
    // the open panel the messages' ages and the tasks' due colours.
    const bool panel_seconds =
        expanded && (tab == PanelTab::Inbox ||
                     (tab == PanelTab::Tasks &&
                      std::any_of(tasks.file.tasks.begin(), tasks.file.tasks.end(),
                                  [](const Task& task) { return task.at.has_value(); })));
    s.each_second = (config.clock.show && config.clock.show_seconds) || status ||
                    !push_cards.empty() || reminders_deferred || panel_seconds;
    s.timer_ms = next_timer_ms();
    const uint32_t second_of_day =
        uint32_t(local.hour) * 3600 + uint32_t(local.minute) * 60 + uint32_t(local.second);
    if (auto next = next_reminder_second(tasks.file.tasks, today, second_of_day))
        keep_earliest(s.timer_ms, int(*next - second_of_day) * 1000 - s.local_millisecond);
    return redraw_delay_ms(s);
}

void DozadaApp::attach_wakers() {
    const auto& hook = ready_hook;
    if (api)
        api->events.on_ready(hook);
    if (media)
        media->rx.on_ready(hook);
    if (library_rx)
        library_rx->on_ready(hook);
    if (apps_rx)
        apps_rx->on_ready(hook);
    if (organize_rx)
        organize_rx->on_ready(hook);
    if (dispatch_rx)
        dispatch_rx->on_ready(hook);
    if (search_rx)
        search_rx->on_ready(hook);
    if (inbox_listeners.taskbar)
        inbox_listeners.taskbar->receiver.on_ready(hook);
    if (inbox_listeners.notification)
        inbox_listeners.notification->receiver.on_ready(hook);
    if (inbox_listeners.mail)
        inbox_listeners.mail->receiver.on_ready(hook);
    if (clipboard_listener)
        clipboard_listener->rx().on_ready(hook);
}

void DozadaApp::set_expanded(bool want) {
    if (expanded == want)
        return;
    expanded = want;
    last_interaction = now();
    if (want) {
        working_set_trimmed = false;
        unfocused_since.reset();
        // Keyboard input (Escape) reaches the island, and losing the focus collapses it.
        port_.focus();
    } else {
        save_all();
    }
    mark_save_due();
    redraw();
}

void DozadaApp::collapse() {
    if (expanded)
        set_expanded(false);
}

void DozadaApp::on_exit() {
    save_dozada_state(*this);
    // Tasks that still cannot reach their file are not dropped with the process.
    keep_unsaved_tasks(tasks);
}

}  // namespace doz::dozada
