#pragma once
// The window-guard, intake, reminder, full-screen and quick-search passes over the whole
// application: one call each from DozadaApp's frame and tick. `desk` is the desktop the
// island runs on; null (no display connection) leaves the window passes without effect
// and counts as no full-screen window.
//
// Threads: the GUI thread, like DozadaApp.

#include "app/dozada_app.hpp"
#include "ddesk/desktop_windows.hpp"
#include "passes/clip_intake.hpp"

namespace doz::dozada {

// Start of each frame: adopts the shell's window (states, decorations, "window ready hwnd={}").
void island_adopt_window(DozadaApp& app, dgui::DesktopWindows* desk);
// After the grip, each frame: the 250 ms re-check and z-order guard, the 10 s stamp.
void island_guard_window(DozadaApp& app, dgui::DesktopWindows* desk);

// Start and settings reload: the clipboard listener runs while the clipboard table is
// enabled; a reload restarts it only when `enabled` changed.
void island_start_clipboard(DozadaApp& app);
void island_reload_clipboard(DozadaApp& app, const DozadaConfig& old);
// Tick: the listener's captures into the history; stamps the save and redraws on a new
// entry.
void island_take_captures(DozadaApp& app, ClipIntake& intake);
// After new entries joined the history: stamps the save, redraws, and when the history's
// file failed to load (so its saves are refused) says that new entries are not kept.
void island_clips_added(DozadaApp& app);

// Tick, every call: the reminder pass with the banner (and its 12 s expiry), the status
// line, the chime and the dispatch.
void island_reminder_pass(DozadaApp& app, dgui::DesktopWindows* desk);
// Tick, every 0.7 s: `parked` from the full-screen check.
void island_check_fullscreen(DozadaApp& app, dgui::DesktopWindows* desk);

// Tick, among the drains: the quick search's result, time-out and debounced start.
void island_poll_search(DozadaApp& app);
// The panel's SearchQueryEdited.
void island_search_edited(DozadaApp& app);

}  // namespace doz::dozada
