#include "app/frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/dozada_app.hpp"
#include "app/island_passes.hpp"
#include "log.hpp"

namespace doz::dozada {

int redraw_delay_ms(const RedrawState& s) {
    if (s.expanded)
        return std::fabs(1.0f - s.expand_t) > 0.001f ? kAnimatingFrameMs : kExpandedFrameMs;
    if (std::fabs(s.expand_t) > 0.001f)
        return kAnimatingFrameMs;
    if (s.banner_or_pulse)
        return kPulseFrameMs;
    // Just after the next full second, so the clock turns over on time.
    return std::min(std::max(1000 - s.local_millisecond, kAnimatingFrameMs), kIdleFrameMaxMs);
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

FramePlan DozadaApp::begin_frame(const std::vector<std::string>& drops) {
    FramePlan plan;
    adopt_window();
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

    tick();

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

    expand_t = step_expand(expand_t, expanded, parked);

    if (parked) {
        PxRect r = parked_window_rect(geometry_input());
        if (hwnd != 0 && last_window_rect != r) {
            last_window_rect = r;
            port_.park(r);
        }
        port_.request_redraw_after(kParkedFrameMs);
        return plan;
    }

    plan.geometry = geometry();
    if (hwnd != 0 && last_window_rect != plan.geometry.window_rect) {
        last_window_rect = plan.geometry.window_rect;
        port_.place(plan.geometry.window_rect);
    }
    plan.capsule = capsule_view();
    plan.draw = true;
    return plan;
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

bool DozadaApp::end_frame(const FrameEnd& end) {
    // The panel's actions are applied here, in the order appended, once the panel draws.

    if (end.pointer_inside != pointer_inside) {
        pointer_inside = end.pointer_inside;
        if (pointer_inside)
            last_interaction = now();
    }

    bool resize_cursor = false;
    const GripInput& grip = end.grip;
    if (grip.exists) {
        if (expanded && expand_t >= 0.99f) {
            resize_cursor = grip.hovered || grip.dragging;
            if (grip.dragging && (grip.delta.x != 0 || grip.delta.y != 0)) {
                dgui::Vec2 size =
                    resize_panel({config.ui.panel_width, config.ui.panel_height}, grip.delta);
                config.ui.panel_width = size.x;
                config.ui.panel_height = size.y;
                last_interaction = now();
                mark_save_due();
                redraw();
            }
            if (grip.released)
                save_all();
        } else {
            resize_cursor = grip.hovered;
        }
    }

    guard_window();

    if (expanded && port_.focus_report() == FocusReport::unfocused) {
        if (!unfocused_since)
            unfocused_since = now();
        if (now() - *unfocused_since >= kFocusLossCollapse)
            collapse();
    } else {
        unfocused_since.reset();
    }

    if (expanded && end.escape_pressed)
        collapse();

    port_.request_redraw_after(next_redraw_ms());
    return resize_cursor;
}

int DozadaApp::next_redraw_ms() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch())
                  .count();
    int local_ms = static_cast<int>(((ms % 1000) + 1000) % 1000);
    return redraw_delay_ms({expanded, expand_t, reminder_banner || pulse_started_at, local_ms});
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
}

}  // namespace doz::dozada
