#pragma once
// The notification mirror: the desktop notifications that applications show become
// InboxEvent::Toast messages, for QQ (switch `qq`) or for every application (switch
// `system`). Read only: nothing is answered, changed or stored. Runs as the thread
// "doz-island-toast", which looks at what arrived every 15 s.
//
// Threads: toast_listener_thread is a thread body; the rest is pure.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "doz/thread.hpp"
#include "inbox/inbox.hpp"
#include "inbox/slots.hpp"
#include "sys/exit_gate.hpp"
#include "sys/notify_dbus.hpp"

namespace doz::dozada {

// Most notifications looked at per pass; most entries of the seen set.
inline constexpr size_t kToastsPerPass = 64;
inline constexpr size_t kToastSeenMax = 512;

// The application id of a notification: its desktop-entry hint, else its app name.
std::string notification_app_id(const win::ObservedNotification& n);

// The QQ rule: the id's last piece, split at '.', '\' and '!' after ASCII lower-casing,
// is exactly "qq".
bool is_qq_app_id(std::string_view app_id);

// The sending application's name: `display_name` when not empty, else derived from the
// app id (before '!', before '_', after the last '\' or '/', without ".exe", after the
// last '.'), else "未知应用".
std::string notification_app_name(std::string_view display_name, std::string_view app_id);

// One pass over what arrived: the Toasts to send, in order. `seen` holds
// "{app id}\x01{id}" of the notifications already handled.
std::vector<InboxEvent::Toast> toast_pass(std::span<const win::ObservedNotification> arrived,
                                          std::unordered_set<std::string>& seen, bool system,
                                          bool qq);

struct ToastListenerArgs {
    SharedState toast_state;
    StopFlag stop;
    bool system = false;
    bool qq = false;
    int pass_slices = 30;  // the wait between passes, in slices of slice_ms
    int slice_ms = 500;
    // When given, the waits end as soon as the handle stops it, and the bus connection is
    // closed through it.
    std::shared_ptr<ExitGate> gate = nullptr;
};

// The body of "doz-island-toast".
void toast_listener_thread(ToastListenerArgs args);

}  // namespace doz::dozada
