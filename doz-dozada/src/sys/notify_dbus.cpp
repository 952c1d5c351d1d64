/*
 * Watches Notify calls on the session bus and collects those the server accepted. A filter on a
 * private monitor connection sees the traffic: on_notify_call() stores each request as unanswered,
 * on_answer() pairs it with the server's reply and moves it to a queue, and take() empties that
 * queue. The filter runs on GDBus's worker thread and take() on the caller's, so they meet only in
 * Shared, under its mutex. The filter must be installed before BecomeMonitor is called, so that no
 * observed message reaches the connection's own handling.
 */
#include "sys/notify_dbus.hpp"

#include <gio/gio.h>

#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace doz::dozada::win {
namespace {

constexpr const char* kNotifyRule =
    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'";
// Requests waiting for the server's answer, and accepted ones waiting for take(). The
// bus can be flooded by any client, so both are bounded; the oldest entries go first.
constexpr size_t kMaxUnanswered = 64;
// With 256 waiting, one more accepted notification drops the oldest, so a caller that seldom calls
// take() loses old entries, not new ones.
constexpr size_t kMaxQueued = 256;

// Held jointly by the monitor and the connection's filter. unanswered and unanswered_order hold
// the same keys: the map finds an answer's request, the deque tells which request is oldest.
struct Shared {
    std::mutex mu;
    std::string own_name;  // set before the filter is installed
    // (sender, serial) of a Notify call -> what it asked to show
    std::map<std::pair<std::string, uint32_t>, ObservedNotification> unanswered;  // guarded by mu
    std::deque<std::pair<std::string, uint32_t>> unanswered_order;                // guarded by mu
    std::deque<ObservedNotification> queued;                                      // guarded by mu
};

void on_notify_call(Shared& s, GDBusMessage* m) {
    GVariant* body = g_dbus_message_get_body(m);
    // Any client can send a body of any shape; the type test has to come before the unpacking,
    // which expects exactly this signature.
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)")))
        return;
    const gchar *app, *icon, *summary, *text;
    guint32 replaces;
    gint32 timeout;
    GVariant *actions, *hints;
    // The "&s" strings point into the message and are copied below; "@as" and "@a{sv}" give new
    // references that are released once the hint has been copied.
    g_variant_get(body, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &text, &actions,
                  &hints, &timeout);
    ObservedNotification n;
    n.app_name = app;
    n.summary = summary;
    n.body = text;
    const gchar* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry) && entry)
        n.desktop_entry = entry;
    g_variant_unref(actions);
    g_variant_unref(hints);
    const gchar* sender = g_dbus_message_get_sender(m);
    // A serial is unique only within one sender, so the key needs both. A call from ":1.42" with
    // serial 7 gets the key (":1.42", 7).
    auto key = std::pair{std::string(sender ? sender : ""), g_dbus_message_get_serial(m)};
    std::lock_guard lock(s.mu);
    // A repeated key keeps the first entry and adds nothing to the order, so that the two
    // containers stay in step.
    if (s.unanswered.emplace(key, std::move(n)).second)
        s.unanswered_order.push_back(key);
    while (s.unanswered_order.size() > kMaxUnanswered) {
        s.unanswered.erase(s.unanswered_order.front());
        s.unanswered_order.pop_front();
    }
}

void on_answer(Shared& s, GDBusMessage* m, bool accepted) {
    const gchar* dest = g_dbus_message_get_destination(m);
    // A reply goes back to the caller and names the call's serial, so destination and reply serial
    // rebuild the key: ":1.42" and 7 find the request stored under (":1.42", 7).
    auto key = std::pair{std::string(dest ? dest : ""), g_dbus_message_get_reply_serial(m)};
    std::lock_guard lock(s.mu);
    auto it = s.unanswered.find(key);
    if (it == s.unanswered.end())
        return;
    ObservedNotification n = std::move(it->second);
    // The request is settled by an error too, so it leaves both containers before the answer is
    // judged.
    s.unanswered.erase(it);
    std::erase(s.unanswered_order, key);
    GVariant* body = g_dbus_message_get_body(m);
    if (!accepted || !body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")))
        return;
    g_variant_get(body, "(u)", &n.id);
    s.queued.push_back(std::move(n));
    while (s.queued.size() > kMaxQueued)
        s.queued.pop_front();
}

// Returning the message passes it on to the connection. Returning null swallows it, and the filter
// must then release it itself. Outgoing messages pass untouched, or the BecomeMonitor call could
// not leave.
GDBusMessage* filter(GDBusConnection*, GDBusMessage* m, gboolean incoming, gpointer data) {
    if (!incoming)
        return m;
    Shared& s = **static_cast<std::shared_ptr<Shared>*>(data);
    switch (g_dbus_message_get_message_type(m)) {
        case G_DBUS_MESSAGE_TYPE_METHOD_CALL:
            if (g_strcmp0(g_dbus_message_get_member(m), "Notify") == 0)
                on_notify_call(s, m);
            break;  // observed calls are never answered: a monitor that sends is cut off
        case G_DBUS_MESSAGE_TYPE_METHOD_RETURN:
        case G_DBUS_MESSAGE_TYPE_ERROR:
            // Answers to our own calls go on to the connection; the others were observed.
            if (g_strcmp0(g_dbus_message_get_destination(m), s.own_name.c_str()) == 0)
                return m;
            on_answer(s, m,
                      g_dbus_message_get_message_type(m) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN);
            break;
        default:
            return m;
    }
    g_object_unref(m);
    return nullptr;
}

void free_shared(gpointer data) {
    delete static_cast<std::shared_ptr<Shared>*>(data);
}

class BusMonitor final : public NotificationMonitor {
  public:
    BusMonitor(GDBusConnection* c, std::shared_ptr<Shared> s, guint filter_id)
        : conn_(c), shared_(std::move(s)), filter_id_(filter_id) {}
    ~BusMonitor() override {
        // The worker thread may still be inside the filter at this point. Its data is a shared_ptr
        // of its own, which free_shared() deletes when GDBus drops the filter, so Shared outlives
        // this object if needed.
        g_dbus_connection_remove_filter(conn_, filter_id_);
        g_dbus_connection_close_sync(conn_, nullptr, nullptr);
        g_object_unref(conn_);
    }

    Result<std::vector<ObservedNotification>> take(size_t max) override {
        std::vector<ObservedNotification> out;
        {
            std::lock_guard lock(shared_->mu);
            while (!shared_->queued.empty() && out.size() < max) {
                out.push_back(std::move(shared_->queued.front()));
                shared_->queued.pop_front();
            }
        }
        // A closed connection is reported only once nothing was taken, so notifications queued
        // before the loss are still handed out first.
        if (out.empty() && g_dbus_connection_is_closed(conn_))
            return fail(ErrorKind::other, "the session bus connection is closed");
        return out;
    }

  private:
    GDBusConnection* conn_;
    std::shared_ptr<Shared> shared_;
    guint filter_id_;
};

std::string take_message(GError* err) {
    std::string text = err && err->message ? err->message : "unknown error";
    if (err)
        g_error_free(err);
    return text;
}

}  // namespace

std::expected<std::unique_ptr<NotificationMonitor>, MonitorFailure> open_notification_monitor() {
    GError* err = nullptr;
    gchar* addr = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!addr)
        return std::unexpected(MonitorFailure{MonitorFailure::Kind::no_service, take_message(err)});
    // A private connection: after BecomeMonitor it can do nothing else.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        addr,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(addr);
    if (!c)
        return std::unexpected(MonitorFailure{MonitorFailure::Kind::no_service, take_message(err)});
    g_dbus_connection_set_exit_on_close(c, FALSE);

    auto shared = std::make_shared<Shared>();
    // The reply to BecomeMonitor is addressed to this name. The filter compares against it to let
    // that reply through; swallowed, the call below would run into its timeout.
    shared->own_name =
        g_dbus_connection_get_unique_name(c) ? g_dbus_connection_get_unique_name(c) : "";
    guint fid =
        g_dbus_connection_add_filter(c, filter, new std::shared_ptr<Shared>(shared), free_shared);

    // Only the replies of the notification server (the daemon matches a well-known sender
    // against whoever owns the name), not every reply on the bus: Secret Service answers
    // carry secrets.
    const gchar* rules[] = {kNotifyRule,
                            "type='method_return',sender='org.freedesktop.Notifications'",
                            "type='error',sender='org.freedesktop.Notifications'", nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
        "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &err);
    if (!reply) {
        bool denied = false;
        // The error name must be read before take_message() frees `err`. It separates a bus that
        // refuses monitoring from other failures.
        if (err && g_dbus_error_is_remote_error(err)) {
            gchar* remote = g_dbus_error_get_remote_error(err);
            denied = g_strcmp0(remote, "org.freedesktop.DBus.Error.AccessDenied") == 0;
            g_free(remote);
        }
        std::string text = take_message(err);
        g_dbus_connection_remove_filter(c, fid);
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
        return std::unexpected(MonitorFailure{
            denied ? MonitorFailure::Kind::denied : MonitorFailure::Kind::failed, text});
    }
    g_variant_unref(reply);
    return std::unique_ptr<NotificationMonitor>(new BusMonitor(c, std::move(shared), fid));
}

}  // namespace doz::dozada::win
