#pragma once
// The desktop notifications that applications show, watched read-only: every
// notification request on the session bus that the notification server accepted, with
// the id the server gave it. A monitor is a bus connection of its own that only listens;
// it never answers, changes or removes a notification.
//
// Threads: a monitor belongs to the thread that opened it; the bus delivers into it on a
// thread of its own.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace doz::dozada::win {

struct ObservedNotification {
    std::string app_name;                      // as the application named itself
    std::optional<std::string> desktop_entry;  // the "desktop-entry" hint
    std::string summary;
    std::string body;
    uint32_t id = 0;  // the server's id for it
};

struct MonitorFailure {
    enum class Kind { no_service, denied, failed } kind = Kind::failed;
    std::string text;  // the system's message
};

class NotificationMonitor {
  public:
    virtual ~NotificationMonitor() = default;
    // Up to `max` notifications shown since the last call, oldest first; the error is the
    // system's message once the bus connection is gone.
    virtual Result<std::vector<ObservedNotification>> take(size_t max) = 0;
};

// Connects to the session bus and becomes a monitor of notification requests.
std::expected<std::unique_ptr<NotificationMonitor>, MonitorFailure> open_notification_monitor();

}  // namespace doz::dozada::win
