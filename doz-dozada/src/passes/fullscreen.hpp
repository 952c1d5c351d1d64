#pragma once
// Full-screen detection: every 0.7 s the tick asks whether a full-screen application
// occupies the island's monitor (or a maximised one covers the collapsed capsule) and
// parks the island while it does. Desktop surfaces never count: the shell classes of the
// table below and every desktop or dock window.
//
// Threads: GUI thread (the DesktopWindows calls block for one round trip each).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "ddesk/desktop_windows.hpp"
#include "settings/config.hpp"
#include "window/geometry.hpp"

namespace doz::dozada {

inline constexpr int64_t kFullscreenCheckMs = 700;

// Window classes that are desktop surfaces, compared exactly.
inline constexpr std::array<std::string_view, 9> kNeverFullscreenClasses = {
    "Progman",
    "WorkerW",
    "Shell_TrayWnd",
    "Shell_SecondaryTrayWnd",
    "ForegroundStaging",
    "MultitaskingViewFrame",
    "ApplicationFrameWindow",
    "Windows.UI.Core.CoreWindow",
    "XamlExplorerHostDozadaWindow",
};

// The desktop's notification state is busy: the active window is full screen. False when
// the desktop cannot be asked.
bool notification_busy(dgui::DesktopWindows& desk);

// What the check reads of the application.
struct FullscreenInput {
    dgui::WindowId own = 0;  // the island's window; 0 before adoption
    dgui::IRect monitor_rect;
    dgui::IRect work_rect;
    float scale = 1.0f;
    bool expanded = false;
    const BehaviorCfg* behavior = nullptr;  // capsule size
};

// The collapsed capsule's place on the monitor in screen pixels.
dgui::IRect capsule_screen_rect(const FullscreenInput& in);

// Whether a full-screen application occupies the monitor now: a busy notification state,
// or an active window of another program that covers the monitor, or that is maximised
// over the collapsed capsule.
bool fullscreen_now(dgui::DesktopWindows& desk, const FullscreenInput& in);

// One check (the tick runs it every kFullscreenCheckMs): returns the new `parked`,
// logging "fullscreen={} → {}" on every change; false without a line when
// hide_fullscreen is off.
bool check_fullscreen(dgui::DesktopWindows& desk, const FullscreenInput& in, bool parked,
                      const std::function<void(std::string_view)>& log);

}  // namespace doz::dozada
