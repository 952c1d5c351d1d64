#include "ddesk/theme.hpp"

#include <gio/gio.h>

#include <atomic>
#include <mutex>

#include "doz/thread.hpp"

namespace dgui {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
// How often the watcher looks for a session bus that was missing or has closed.
constexpr guint kBusLookSecs = 5;

std::atomic<bool> g_dark{false};

// Only a bus that already runs: asking GIO for one otherwise autolaunches a daemon.
bool session_bus_known() {
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const gchar* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (!runtime)
        return false;
    gchar* socket = g_build_filename(runtime, "bus", nullptr);
    bool exists = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
    return exists;
}

// The setting's value, however many variants wrap it (Read adds one more than ReadOne and
// the change signal); takes `value`.
std::optional<bool> dark_of(GVariant* value) {
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    std::optional<bool> dark;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        dark = g_variant_get_uint32(value) == 1;  // 0 no preference, 1 dark, 2 light
    if (value)
        g_variant_unref(value);
    return dark;
}

std::optional<bool> read_on(GDBusConnection* bus) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, kSettings, "Read",
                                                  g_variant_new("(ss)", kAppearance, kColorScheme),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                                                  500, nullptr, &err);
    if (!reply) {
        g_clear_error(&err);
        return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return dark_of(value);
}

// A connection of our own: the shared one ends the process when the bus goes away.
GDBusConnection* connect_session_bus() {
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!address) {
        g_clear_error(&err);
        return nullptr;
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);
    g_clear_error(&err);
    return bus;
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* params, gpointer) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(params, "(&s&sv)", &ns, &key, &value);
    if (g_strcmp0(ns, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0)
        g_dark.store(dark_of(value).value_or(false));
    else if (value)
        g_variant_unref(value);
}

void on_portal_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer) {
    g_dark.store(read_on(bus).value_or(false));
}

void on_portal_vanished(GDBusConnection*, const gchar*, gpointer) {
    g_dark.store(false);
}

// The watcher thread: asleep in its own main context until the portal reports a change,
// comes or goes, or the next look for the bus is due. One read when the portal appears,
// none afterwards: no call and no new connection while nothing changes.
void watch_theme() {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GDBusConnection* bus = nullptr;
    guint subscription = 0, owner_watch = 0;
    for (;;) {
        if (bus && g_dbus_connection_is_closed(bus)) {
            g_dbus_connection_signal_unsubscribe(bus, subscription);
            g_bus_unwatch_name(owner_watch);
            g_object_unref(bus);
            bus = nullptr;
            g_dark.store(false);
        }
        if (!bus && session_bus_known() && (bus = connect_session_bus())) {
            subscription = g_dbus_connection_signal_subscribe(
                bus, nullptr, kSettings, "SettingChanged", kPortalPath, kAppearance,
                G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
            owner_watch = g_bus_watch_name_on_connection(
                bus, kPortal, G_BUS_NAME_WATCHER_FLAGS_NONE, on_portal_appeared, on_portal_vanished,
                nullptr, nullptr);
        }
        bool due = false;
        GSource* timer = g_timeout_source_new_seconds(kBusLookSecs);
        g_source_set_callback(
            timer,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &due, nullptr);
        g_source_attach(timer, ctx);
        while (!due)
            g_main_context_iteration(ctx, TRUE);
        g_source_unref(timer);
    }
}

}  // namespace

std::optional<bool> read_prefers_dark() {
    if (!session_bus_known())
        return std::nullopt;
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        g_clear_error(&err);
        return std::nullopt;
    }
    auto dark = read_on(bus);
    g_object_unref(bus);
    return dark;
}

bool system_prefers_dark() {
    static std::once_flag started;
    std::call_once(started, [] { (void)doz::spawn_named("doz-theme", watch_theme); });
    return g_dark.load();
}

}  // namespace dgui
