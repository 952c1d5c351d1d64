/*
 * Brings back desktop icons that a marker file says were hidden for the box. The start and exit
 * routines check the marker, run the shared toggle, then delete the marker, so a run that ends
 * during the toggle leaves it for the next start. The toggle works on an abstract icon layer: the
 * real one makes blocking D-Bus calls to xfconfd, the fake one plays a desktop that applies a
 * change late or refuses it. The toggle returns its failures, and both routines drop them.
 */
#include "sys/desktop_icons.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <thread>

#include "ddesk/desktop_windows.hpp"
#include "doz/os/files.hpp"
#include "doz/utf8.hpp"

namespace fs = std::filesystem;

namespace doz::box {

namespace {

constexpr const char* kXfconfName = "org.xfce.Xfconf";
constexpr const char* kXfconfPath = "/org/xfce/Xfconf";
constexpr const char* kChannel = "xfce4-desktop";
constexpr const char* kStyleProperty = "/desktop-icons/style";
constexpr int kCallTimeoutMs = 2000;
constexpr int kPolls = 80;
constexpr std::chrono::milliseconds kPollStep{25};

// xfdesktop's icon style through xfconfd on the session bus, and the desktop window
// through the window manager's client list.
class XfconfDesktopIcons final : public DesktopIcons {
  public:
    // Takes over the caller's reference to the bus; the destructor gives it back, so the caller
    // must not unref it.
    explicit XfconfDesktopIcons(GDBusConnection* bus) : bus_(bus) {}
    ~XfconfDesktopIcons() override { g_object_unref(bus_); }

    // A failure to list the windows reads as no desktop window, which sends the toggle down its
    // path without polling.
    bool has_desktop_window() override {
        auto windows = dgui::DesktopWindows::create();
        if (!windows)
            return false;
        auto list = (*windows)->windows(dgui::WindowFact::type);
        if (!list)
            return false;
        for (const auto& w : *list)
            if (w.type == dgui::WindowType::desktop)
                return true;
        return false;
    }

    std::optional<int32_t> style() override {
        GError* err = nullptr;
        // No auto-start: without a running desktop manager there are no icons to show.
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, kXfconfName, kXfconfPath, kXfconfName, "GetProperty",
            g_variant_new("(ss)", kChannel, kStyleProperty), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &err);
        if (!reply) {
            g_error_free(err);
            return std::nullopt;
        }
        // The "v" format hands out a new reference to the boxed value, so inner and reply each
        // need an unref. A value of neither integer type leaves the result empty.
        GVariant* inner = nullptr;
        g_variant_get(reply, "(v)", &inner);
        std::optional<int32_t> out;
        if (g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32))
            out = g_variant_get_int32(inner);
        else if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
            out = int32_t(g_variant_get_uint32(inner));
        g_variant_unref(inner);
        g_variant_unref(reply);
        return out;
    }

    doz::Status set_style(int32_t style) override {
        GError* err = nullptr;
        // The call consumes the floating variants, so only the reply needs an unref.
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, kXfconfName, kXfconfPath, kXfconfName, "SetProperty",
            g_variant_new("(ssv)", kChannel, kStyleProperty, g_variant_new_int32(style)), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &err);
        if (!reply) {
            doz::Error e(doz::ErrorKind::other, err->message);
            g_error_free(err);
            return doz::fail(std::move(e));
        }
        g_variant_unref(reply);
        return {};
    }

  private:
    GDBusConnection* bus_;
};

}  // namespace

doz::Result<std::unique_ptr<DesktopIcons>> DesktopIcons::create() {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        doz::Error e(doz::ErrorKind::other, err->message);
        g_error_free(err);
        return doz::fail(std::move(e));
    }
    return std::unique_ptr<DesktopIcons>(new XfconfDesktopIcons(bus));
}

// With lag_reads at 2 a pending style shows on the third read: two reads count down and give the
// old value, the next finds 0 and applies it. While the count is negative neither branch runs and
// the change stays pending.
std::optional<int32_t> FakeDesktopIcons::style() {
    if (pending_) {
        if (lag_reads == 0) {
            value = *pending_;
            pending_.reset();
        } else if (lag_reads > 0) {
            --lag_reads;
        }
    }
    return value;
}

doz::Status FakeDesktopIcons::set_style(int32_t style) {
    // Recorded before the error check, so refused calls are listed too.
    sets.push_back(style);
    if (set_error)
        return doz::fail(*set_error);
    if (lag_reads == 0)
        value = style;
    else
        pending_ = style;
    return {};
}

void sleep_for(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
}

bool read_icons_owned(const fs::path& data_dir) {
    auto text = doz::os::read_file(data_dir / "box_icons_owned", 4096);
    if (!text || !doz::is_valid_utf8(*text))
        return false;
    return doz::trim_white_space(*text) == "1";
}

void remove_icons_owned(const fs::path& data_dir) {
    doz::os::remove_file_quiet(data_dir / "box_icons_owned");
}

// An absent style is not equal to 0, so a missing property or manager counts as not hidden and the
// toggle then writes nothing.
bool icons_hidden(DesktopIcons& icons) {
    return icons.style() == kIconsHidden;
}

doz::Result<bool> show_desktop_icons(DesktopIcons& icons, const SleepFn& sleep) {
    const bool window = icons.has_desktop_window();
    if (!icons_hidden(icons))
        return false;
    if (!window) {
        // No icon layer to wait for: only the stored setting is put right.
        if (auto st = icons.set_style(kIconsShown); !st)
            return doz::fail(doz::ErrorKind::other,
                             fmt::format("写入 HideIcons 失败：{}", st.error().message()));
        return true;
    }
    if (!icons.set_style(kIconsShown))
        return doz::fail(doz::ErrorKind::other, "无法切换桌面图标层");
    // 80 rounds of 25 ms make 2000 ms of sleep; the time the style calls take comes on top.
    for (int i = 0; i < kPolls; ++i) {
        sleep(kPollStep);
        if (!icons_hidden(icons))
            return true;
    }
    return doz::fail(doz::ErrorKind::timed_out, "资源管理器没有完成桌面图标切换");
}

void restore_icons_at_start(DesktopIcons& icons, const fs::path& data_dir,
                            const std::function<void(std::string_view)>& trace,
                            const SleepFn& sleep) {
    if (!read_icons_owned(data_dir))
        return;
    if (icons_hidden(icons)) {
        (void)show_desktop_icons(icons, sleep);
        trace(kTraceRestoredAtStart);
    }
    // Removed even when the toggle failed, so the next start does not try again.
    remove_icons_owned(data_dir);
}

// The toggle tests for hidden icons itself, so icons already shown are not written to; the trace
// comes out in that case as well.
void restore_icons_on_exit(DesktopIcons& icons, const fs::path& data_dir,
                           const std::function<void(std::string_view)>& trace,
                           const SleepFn& sleep) {
    if (!read_icons_owned(data_dir))
        return;
    (void)show_desktop_icons(icons, sleep);
    remove_icons_owned(data_dir);
    trace(kTraceRestoredOnExit);
}

}  // namespace doz::box
