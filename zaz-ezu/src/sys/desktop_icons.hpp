#pragma once
// The desktop's icons, which a host may have hidden on the box's behalf (the marker
// file "box_icons_owned" in the data folder says so). The box never hides them: at
// start and at exit it brings them back when the marker is set, and removes the marker.
//
// `DesktopIcons` is the layer: whether a desktop window exists and the desktop
// manager's icon style, where 0 hides the icons (xfdesktop's xfconf property
// /desktop-icons/style of channel xfce4-desktop, over the session bus). The same value
// stands for the icon layer's visibility and for the stored hide setting.
// FakeDesktopIcons stands in for it in tests.
//
// Threads: the UI thread; the restore may hold it up to about 2 s.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doz/error.hpp"

namespace doz::box {

inline constexpr int32_t kIconsHidden = 0;
// The style the toggle shows the icons with (file icons).
inline constexpr int32_t kIconsShown = 2;

class DesktopIcons {
  public:
    // The session bus's desktop manager and the display's desktop window.
    static doz::Result<std::unique_ptr<DesktopIcons>> create();
    virtual ~DesktopIcons() = default;

    // Whether the display has a desktop window (the client of the desktop type).
    virtual bool has_desktop_window() = 0;
    // The icon style; nullopt when the property or the desktop manager is missing.
    virtual std::optional<int32_t> style() = 0;
    virtual doz::Status set_style(int32_t style) = 0;
};

// A desktop in memory: tests set the fields and read what the box did.
class FakeDesktopIcons final : public DesktopIcons {
  public:
    bool window = true;
    std::optional<int32_t> value;
    // Reads of style() that still give the old value after a set_style (a desktop that
    // is slow to apply it); -1: it never applies it.
    int lag_reads = 0;
    std::optional<doz::Error> set_error;
    std::vector<int32_t> sets;  // every set_style call, in order

    bool has_desktop_window() override { return window; }
    std::optional<int32_t> style() override;
    doz::Status set_style(int32_t style) override;

  private:
    std::optional<int32_t> pending_;
};

// Waits between the polls of the toggle; tests count instead of sleeping.
using SleepFn = std::function<void(std::chrono::milliseconds)>;
void sleep_for(std::chrono::milliseconds d);

// The marker: set only when the file's text, trimmed of white space, is exactly "1".
bool read_icons_owned(const std::filesystem::path& data_dir);
// Deletes the marker; every failure (also a missing file) is ignored.
void remove_icons_owned(const std::filesystem::path& data_dir);

// Whether the icons count as hidden: the style reads 0.
bool icons_hidden(DesktopIcons& icons);

// Makes the icons visible: true when they had to be, false when they already were. A
// hidden layer is toggled to style 2 and polled 80 times every 25 ms; errors:
// "资源管理器没有完成桌面图标切换" (not applied within the polls), "无法切换桌面图标层"
// (the toggle was refused), "写入 HideIcons 失败：{}" (without a desktop window, the
// stored setting could not be written).
doz::Result<bool> show_desktop_icons(DesktopIcons& icons, const SleepFn& sleep = sleep_for);

// The trace lines of the two restores.
inline constexpr const char* kTraceRestoredAtStart =
    "desktop icons restored by box (collection mode)";
inline constexpr const char* kTraceRestoredOnExit = "desktop icons restored on exit";

// Start-up: with the marker set, shows hidden icons (the result is dropped) and traces
// the restore; removes the marker whether or not the icons were hidden.
void restore_icons_at_start(DesktopIcons& icons, const std::filesystem::path& data_dir,
                            const std::function<void(std::string_view)>& trace,
                            const SleepFn& sleep = sleep_for);
// Exit: with the marker set, shows the icons without a prior test, removes the marker
// and traces the restore.
void restore_icons_on_exit(DesktopIcons& icons, const std::filesystem::path& data_dir,
                           const std::function<void(std::string_view)>& trace,
                           const SleepFn& sleep = sleep_for);

}  // namespace doz::box
