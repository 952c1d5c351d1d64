#pragma once
// The island's own window: adoption turns it into an undecorated window above the others
// that shows in no taskbar or pager; the guard keeps it so. Every 250 ms the guard puts
// back a lost state or decoration hint and raises the island when a client window above
// it holds its centre.
//
// Threads: GUI thread (each DesktopWindows call blocks for one round trip).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "ddesk/desktop_windows.hpp"

namespace doz::dozada {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::milliseconds kZOrderCheckPeriod{250};
inline constexpr std::chrono::seconds kFrameRefreshPeriod{10};

// The states adoption gives the island's window.
inline constexpr dgui::WmStates kIslandStates = {dgui::WmState::skip_taskbar,
                                                 dgui::WmState::skip_pager, dgui::WmState::above};

using LogFn = std::function<void(std::string_view)>;

// The guard's memory: the application's fields of the same names.
struct ZOrderGuard {
    uint64_t& hwnd;                             // the adopted window; 0 until adopted
    std::optional<Instant>& zorder_checked_at;  // the last 250 ms slot
    std::optional<Instant>& dwm_applied_at;     // the 10 s stamp, kept for its own sake
};

// Adds the island's states that `id` lacks.
void restyle_states(dgui::DesktopWindows& desk, dgui::WindowId id);
// Asks for no decorations when the window's hints allow any, logging "frame styles
// stripped". Returns whether it asked.
bool strip_frame(dgui::DesktopWindows& desk, dgui::WindowId id, const LogFn& log);

// Adopts `native` (the shell's window id) when it is not the adopted window: its states and
// decorations, then "window ready hwnd={}". False when there is no window yet.
bool adopt_dozada_window(const ZOrderGuard& g, dgui::DesktopWindows& desk, dgui::WindowId native,
                         const LogFn& log);

// One frame's guard (never while parked): in the 250 ms slot the states and hints are
// checked again and a covering window is answered with "z-order: covered by {} (hwnd={});
// re-raising" and a raise; the 10 s stamp is taken.
void guard_z_order(const ZOrderGuard& g, dgui::DesktopWindows& desk, Instant now, const LogFn& log);

}  // namespace doz::dozada
