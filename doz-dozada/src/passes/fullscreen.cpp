/*
 * Decides whether the island should be parked because another window takes up the screen.
 * check_fullscreen applies the setting and logs changes, and fullscreen_now makes the decision
 * from the active window's state, kind and frame. No state is kept here: the caller passes in the
 * previous answer. A query that fails counts as not full screen.
 */
#include "passes/fullscreen.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace doz::dozada {

bool notification_busy(dgui::DesktopWindows& desk) {
    auto active = desk.active();
    if (!active || *active == 0)
        return false;
    auto states = desk.states(*active);
    return states && states->has(dgui::WmState::fullscreen);
}

dgui::IRect capsule_screen_rect(const FullscreenInput& in) {
    // Scales below 1 count as 1. At scale 1 on a 1920 pixel wide monitor at x 0 with work area top
    // 0, the default 300 x 34 capsule spans 810 to 1110 across and 8 to 42 down. On a 300 pixel
    // wide monitor the width shrinks to 276.
    const float s = std::max(in.scale, 1.0f);
    const float cap_w = in.behavior ? in.behavior->capsule_width : 300.0f;
    const float cap_h = in.behavior ? in.behavior->capsule_height : 34.0f;
    const float w = std::min(cap_w * s, float(in.monitor_rect.w) - 24.0f * s);
    const float h = cap_h * s;
    const float cx = (float(in.monitor_rect.x) + float(in.monitor_rect.right())) * 0.5f;
    const int left = round_px(cx - w * 0.5f), right = round_px(cx + w * 0.5f);
    const int top = in.work_rect.y + round_px(8.0f * s);
    return dgui::IRect::from_edges(left, top, right, top + round_px(h));
}

bool fullscreen_now(dgui::DesktopWindows& desk, const FullscreenInput& in) {
    if (notification_busy(desk))
        return true;

    auto fg = desk.active();
    if (!fg || *fg == 0 || *fg == in.own)
        return false;
    auto info = desk.info(*fg, {dgui::WindowFact::place, dgui::WindowFact::wm_class,
                                dgui::WindowFact::states, dgui::WindowFact::type});
    if (!info)
        return false;
    if (info->type == dgui::WindowType::desktop || info->type == dgui::WindowType::dock ||
        std::find(kNeverFullscreenClasses.begin(), kNeverFullscreenClasses.end(),
                  info->class_name) != kNeverFullscreenClasses.end())
        return false;

    // Covers the monitor, 2 pixels of slack on every side; the right and bottom edges
    // keep a window on a monitor left of or above ours from counting.
    const dgui::IRect& f = info->frame;
    const dgui::IRect& m = in.monitor_rect;
    // Widened to 64 bits before adding, so an extreme frame cannot overflow. With a 1920 x 1080
    // monitor at 0,0, a window of that size at x = -1920 passes the left, top and size tests but
    // has its right edge at 0, short of 1918.
    const int64_t left = f.x, top = f.y, right = int64_t(f.x) + f.w, bottom = int64_t(f.y) + f.h;
    if (left <= m.x + 2 && top <= m.y + 2 && f.w >= m.w - 2 && f.h >= m.h - 2 &&
        right >= m.right() - 2 && bottom >= m.bottom() - 2)
        return true;

    // A maximised window over the collapsed capsule.
    if (in.expanded || !info->maximized())
        return false;
    // Catches windows that stop at a panel. With the work area starting at y = 30, a maximised
    // window from there fails the monitor test but contains the capsule's 38 to 72.
    const dgui::IRect cap = capsule_screen_rect(in);
    return left <= cap.x && top <= cap.y && right >= cap.right() && bottom >= cap.bottom();
}

bool check_fullscreen(dgui::DesktopWindows& desk, const FullscreenInput& in, bool parked,
                      const std::function<void(std::string_view)>& log) {
    if (!in.behavior || !in.behavior->hide_fullscreen)
        return false;
    const bool full = fullscreen_now(desk, in);
    // `parked` serves only to detect a change, so the caller must pass back the last result or the
    // line repeats.
    if (full != parked && log)
        log(fmt::format("fullscreen={} → {}", full ? "true" : "false", full ? "parked" : "shown"));
    return full;
}

}  // namespace doz::dozada
