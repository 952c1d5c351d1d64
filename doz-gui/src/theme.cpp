/*
 * Answers whether the desktop prefers dark colours without making the caller wait for D-Bus.
 * system_prefers_dark returns the cached answer at once and, at most about once a second, starts a
 * thread that asks the settings portal through read_prefers_dark. Atomics carry the result back,
 * so a change shows up in a later call.
 */
#include "dgui/theme.hpp"

#include <gio/gio.h>

#include <atomic>
#include <chrono>

#include "doz/thread.hpp"

namespace dgui {

namespace {

std::atomic<bool> g_dark{false};
std::atomic<bool> g_refreshing{false};
// Far enough in the past that the first call refreshes.
std::atomic<int64_t> g_last_ms{-1000000};

int64_t steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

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
    // Blocks for up to 500 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "Read",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 500, nullptr, &err);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&err);
        return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    // Read wraps the setting in one more variant than ReadOne does.
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        // The inner value takes its own reference before the outer one is released.
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    // Stays empty when the reply holds something other than a uint32.
    std::optional<bool> dark;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        dark = g_variant_get_uint32(value) == 1;  // 0 no preference, 1 dark, 2 light
    if (value)
        g_variant_unref(value);
    return dark;
}

bool system_prefers_dark() {
    const int64_t now = steady_ms();
    // The time is tested first, so the flag is claimed only when a refresh is due; exchange lets a
    // single caller win. After a refresh at 5000 ms, a call at 5400 reuses the cache and one at
    // 6000 starts another.
    if (now - g_last_ms.load() >= 1000 && !g_refreshing.exchange(true)) {
        g_last_ms.store(now);
        auto started = doz::spawn_named("doz-theme", [] {
            // A failed read counts as light, even after an earlier dark answer.
            g_dark.store(read_prefers_dark().value_or(false));
            g_refreshing.store(false);
        });
        // No thread will clear the flag in this case, and left set it would block every later
        // refresh.
        if (!started)
            g_refreshing.store(false);
    }
    return g_dark.load();
}

}  // namespace dgui
