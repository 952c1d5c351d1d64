#pragma once
// The window-guard, intake, reminder, full-screen and quick-search passes: one call each
// from DozadaApp's frame and tick, each handed only the parts it reads (const) and
// changes. `desk` is the desktop the island runs on; null (no display connection) leaves
// the window passes without effect and counts as no full-screen window.
//
// Threads: the GUI thread, like DozadaApp.

#include <cstdint>

#include "app/island_state.hpp"
#include "ddesk/desktop_windows.hpp"
#include "records/app_state.hpp"
#include "settings/config.hpp"
#include "window/island_port.hpp"

namespace doz::dozada {

// Start of each frame: adopts the shell's window `native` (0: none yet) with its states,
// decorations and "window ready hwnd={}".
void island_adopt_window(IslandWindow& window, IslandTimers& timers, uint64_t native,
                         dgui::DesktopWindows* desk);
// After the grip, each frame: the 250 ms re-check and z-order guard, the 10 s stamp.
void island_guard_window(IslandWindow& window, IslandTimers& timers, dgui::DesktopWindows* desk,
                         Instant now);

// Start and settings reload: the clipboard listener runs while the clipboard table of
// `config` is enabled; a reload restarts it only when `enabled` changed from `old`.
void island_start_clipboard(IslandWorkers& workers, const DozadaConfig& config);
void island_reload_clipboard(IslandWorkers& workers, const DozadaConfig& config,
                             const DozadaConfig& old);

// What the clipboard intake changes when entries join the history.
struct ClipIntakeParts {
    DozadaState& stored;
    IslandTimers& timers;  // the save stamp
    StatusLine& status;
    IslandPort& port;
};
// Tick: the listener's captures into the history, then island_clips_added on a new entry.
void island_take_captures(IslandWorkers& workers, const ClipIntakeParts& parts, Instant now);
// After new entries joined the history: stamps the save, redraws, and when the history's
// file failed to load (so its saves are refused) says that new entries are not kept.
void island_clips_added(const ClipIntakeParts& parts, Instant now);

// What the reminder pass reads and changes.
struct ReminderParts {
    ReminderRun& reminders;
    DispatchState& dispatch;
    DozadaState& stored;
    IslandTimers& timers;  // the save stamp
    StatusLine& status;
    IslandPort& port;
};
// Tick, every call: the reminder pass with the banner (and its 12 s expiry), the status
// line, the chime and the dispatch.
void island_reminder_pass(const ReminderParts& parts, Instant now, SystemTime wall,
                          dgui::DesktopWindows* desk);
// Tick, every 0.7 s: `parked` from the full-screen check.
void island_check_fullscreen(IslandWindow& window, const DozadaConfig& config,
                             dgui::DesktopWindows* desk);

// Tick, among the drains: the quick search's result, time-out and debounced start.
void island_poll_search(SearchTab& search, IslandPort& port, Instant now);
// The panel's SearchQueryEdited.
void island_search_edited(SearchTab& search, Instant now);

}  // namespace doz::dozada
