/*
 * Keeps one desktop window undecorated, out of taskbar and pager, and above any client that covers
 * its centre. adopt_dozada_window records the window id and styles it once; guard_z_order then
 * repeats the styling and the cover check whenever its period is over. The guard struct holds
 * references, so writes through a const ZOrderGuard& land in the application's own fields. Refused
 * desktop calls are dropped, since the next period tries again.
 */
#include "passes/zorder_guard.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace doz::dozada {
namespace {

void log_line(const LogFn& log, std::string_view line) {
    if (log)
        log(line);
}

// The topmost viewable client above `own` in `bottom_to_top` whose frame holds `p`. Only
// the windows above ours are asked about, usually none or a few.
std::optional<dgui::WindowInfo> covering(dgui::DesktopWindows& desk,
                                         const std::vector<dgui::WindowId>& bottom_to_top,
                                         dgui::WindowId own, dgui::IPoint p) {
    // Without our window in the list, the loop below would never meet its stop and would take
    // every client as being above us.
    if (std::find(bottom_to_top.begin(), bottom_to_top.end(), own) == bottom_to_top.end())
        return std::nullopt;
    // Walks from the top of the stack down and stops at our own window, so nothing below it is
    // queried.
    for (auto it = bottom_to_top.rbegin(); it != bottom_to_top.rend() && *it != own; ++it) {
        auto w = desk.info(*it, {dgui::WindowFact::place, dgui::WindowFact::wm_class});
        if (w && w->viewable && w->frame.contains(p))
            return std::move(*w);
    }
    return std::nullopt;
}

// Takes the states the caller has already read, which spares the second query restyle_states would
// make.
void restyle(dgui::DesktopWindows& desk, dgui::WindowId id, dgui::WmStates have, const LogFn& log) {
    if (!(kIslandStates - have).empty())
        (void)desk.change_states(id, kIslandStates - have, {});
    strip_frame(desk, id, log);
}

}  // namespace

void restyle_states(dgui::DesktopWindows& desk, dgui::WindowId id) {
    auto have = desk.states(id);
    if (!have)
        return;
    if (!(kIslandStates - *have).empty())
        (void)desk.change_states(id, kIslandStates - *have, {});
}

bool strip_frame(dgui::DesktopWindows& desk, dgui::WindowId id, const LogFn& log) {
    auto hints = desk.motif_hints(id);
    if (!hints)
        return false;
    // A window without hints starts from a default record; otherwise the other fields read are
    // written back unchanged.
    dgui::MotifHints want = hints->value_or(dgui::MotifHints{});
    // Already undecorated: returning here keeps the guard from writing and logging again in every
    // slot.
    if ((want.flags & dgui::MotifHints::kDecorations) && want.decorations == 0)
        return false;
    want.flags |= dgui::MotifHints::kDecorations;
    want.decorations = 0;
    (void)desk.set_motif_hints(id, want);
    log_line(log, "frame styles stripped");
    return true;
}

bool adopt_dozada_window(const ZOrderGuard& g, dgui::DesktopWindows& desk, dgui::WindowId native,
                         const LogFn& log) {
    if (native == 0)
        return false;
    // Repeated calls with the adopted id end here; later repairs are left to guard_z_order.
    if (native == g.hwnd)
        return true;
    g.hwnd = native;
    restyle_states(desk, native);
    strip_frame(desk, native, log);
    log_line(log, fmt::format("window ready hwnd={}", native));
    return true;
}

// A clock that reads earlier than the stamp has not reached the next period.
static bool period_over(const std::optional<Instant>& since, Instant now,
                        Instant::duration period) {
    return !since || (now >= *since && now - *since >= period);
}

void guard_z_order(const ZOrderGuard& g, dgui::DesktopWindows& desk, Instant now,
                   const LogFn& log) {
    if (period_over(g.zorder_checked_at, now, kZOrderCheckPeriod)) {
        // Stamped before the queries, so a failed one also waits a full period instead of being
        // repeated on each frame.
        g.zorder_checked_at = now;
        if (g.hwnd != 0) {
            auto own = desk.info(g.hwnd, {dgui::WindowFact::place, dgui::WindowFact::states});
            auto stack = desk.stacking();
            if (own && stack) {
                restyle(desk, g.hwnd, own->states, log);
                const dgui::IRect& f = own->frame;
                // Summed in 64 bits so that doubling a large coordinate cannot overflow: x = 100,
                // w = 301 gives 501 / 2 = 250.
                const dgui::IPoint centre{int((int64_t(f.x) * 2 + f.w) / 2),
                                          int((int64_t(f.y) * 2 + f.h) / 2)};
                if (auto other = covering(desk, *stack, g.hwnd, centre)) {
                    log_line(log, fmt::format("z-order: covered by {} (hwnd={}); re-raising",
                                              other->class_name, other->id));
                    (void)desk.raise(g.hwnd);
                }
            }
        }
    }
    if (period_over(g.dwm_applied_at, now, kFrameRefreshPeriod))
        g.dwm_applied_at = now;
}

}  // namespace doz::dozada
