#include "ddesk/theme.hpp"

#include <gio/gio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dtest/temp_dir.hpp"
#include "dtest/waits.hpp"

namespace {

// A private session bus (dbus-daemon) for this test binary.
class PrivateBus {
  public:
    PrivateBus() {
        int fds[2];
        // Without a pipe the address stays empty, which the tests assert against before going on.
        if (pipe(fds) != 0)
            return;
        // In a folder of its own: the default listen address leaves its socket in /tmp.
        const std::string listen = "--address=unix:dir=" + dir_.path().string();
        pid_ = fork();
        if (pid_ == 0) {
            // The daemon prints its address on descriptor 1, so the pipe's write end has to take
            // that place before the exec.
            dup2(fds[1], 1);
            close(fds[0]);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
                   listen.c_str(), nullptr);
            // Reached only if the exec failed. _exit skips the exit handlers and stdio buffers
            // copied from the test process by the fork.
            _exit(127);
        }
        // The parent must drop its write end: otherwise the read below would block forever,
        // instead of returning 0, when the child exits without printing.
        close(fds[1]);
        char buf[512] = {};
        ssize_t n = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        if (n > 0)
            address_.assign(buf, static_cast<size_t>(n));
        // The printed address ends in a newline, which must not reach the environment variable or
        // the connect call.
        while (!address_.empty() && address_.back() == '\n')
            address_.pop_back();
    }
    ~PrivateBus() { dtest::kill_child(pid_); }
    const std::string& address() const { return address_; }

  private:
    // Declared first so that it is destroyed last: the destructor's body deals with the daemon
    // while its socket folder still exists.
    dtest::TempDir dir_{"doz-theme-bus"};
    pid_t pid_ = -1;
    std::string address_;
};

// The settings interface of the desktop portal, answering `color-scheme` with `scheme`.
class FakePortal {
  public:
    explicit FakePortal(const std::string& address) {
        thread_ = std::thread([this, address] { serve(address); });
        // Once ready_ is seen, loop_ and conn_ are set and the name request has been made, so the
        // destructor and change_scheme can use them.
        while (!ready_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~FakePortal() {
        // Quitting makes serve leave g_main_loop_run and release its objects; the join keeps this
        // object alive until that is done, since serve still reads loop_.
        g_main_loop_quit(loop_);
        thread_.join();
    }
    std::atomic<uint32_t> scheme{0};

    // Changes the answer and announces it as the portal does.
    void change_scheme(uint32_t value) {
        // Stored before the signal goes out, so a client that answers the signal with a Read
        // already gets the new value.
        scheme = value;
        g_dbus_connection_emit_signal(conn_, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                    "color-scheme", g_variant_new_uint32(value)),
                                      nullptr);
        // Emitting only queues the message; the flush waits until it is written to the bus.
        g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
    }

  private:
    void serve(const std::string& address) {
        GMainContext* ctx = g_main_context_new();
        // Must precede the registration below: GLib dispatches an object's method calls in the
        // context that was the thread's default when it was registered, here the one loop_ runs.
        g_main_context_push_thread_default(ctx);
        loop_ = g_main_loop_new(ctx, false);
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.portal.Settings'><method name='Read'>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='v' direction='out'/></method></interface></node>",
            nullptr);
        // The handler looks at neither the namespace nor the key, so every Read is answered with
        // the current scheme. Having no captures, it gets the portal through the user data
        // pointer.
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               GDBusMethodInvocation* call, gpointer self) {
                auto* portal = static_cast<FakePortal*>(self);
                // The number ends up in two variants, this one and the one made by "(v)", which is
                // how the portal's Read method replies.
                GVariant* inner = g_variant_new_variant(g_variant_new_uint32(portal->scheme));
                g_dbus_method_invocation_return_value(call, g_variant_new("(v)", inner));
            },
            nullptr,
            nullptr,
            {}};
        g_dbus_connection_register_object(conn, "/org/freedesktop/portal/desktop",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
        // The object is registered before the name is requested, so a client that sees the name
        // finds something to call.
        GVariant* owned = g_dbus_connection_call_sync(
            conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (owned)
            g_variant_unref(owned);
        conn_ = conn;
        // This atomic store publishes the plain pointers loop_ and conn_ to the constructing
        // thread; both must be written before it.
        ready_.store(true);
        g_main_loop_run(loop_);
        g_dbus_node_info_unref(node);
        g_object_unref(conn);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }
    std::thread thread_;
    std::atomic<bool> ready_{false};
    GMainLoop* loop_ = nullptr;
    GDBusConnection* conn_ = nullptr;
};

// Polls `want` up to a minute: the answer arrives on the watcher thread.
bool becomes(bool want) {
    // 1200 rounds of 50 ms make the minute. A match returns at once, so the full wait is spent
    // only on a failure.
    for (int i = 0; i < 1200; ++i) {
        if (dgui::system_prefers_dark() == want)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(SystemTheme, FollowsThePortalsColorScheme) {
    // No bus running: no answer, and no daemon started on the way.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Both variables have to go: without an explicit address GLib tries the socket "bus" in the
    // runtime folder.
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(dgui::read_prefers_dark(), std::nullopt);

    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    // Nobody answers: unknown, which the window shows as light.
    EXPECT_EQ(dgui::read_prefers_dark(), std::nullopt);

    FakePortal portal(bus.address());
    struct Case {
        uint32_t scheme;
        bool dark;
    };
    // Only 1 means dark. 0 and 2 must give an engaged optional holding false, which differs from
    // the nullopt expected while nobody answers.
    for (Case c : {Case{1, true}, Case{0, false}, Case{2, false}}) {
        portal.scheme = c.scheme;
        EXPECT_EQ(dgui::read_prefers_dark(), std::optional<bool>(c.dark)) << c.scheme;
    }
}

TEST(SystemTheme, FollowsThePortalsChangeSignal) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    FakePortal portal(bus.address());
    portal.scheme = 1;
    // Read once when the watcher finds the portal, then only the signal.
    EXPECT_TRUE(becomes(true));
    // The values 2, 1, 0 flip the expected answer at each step (light, dark, light), so no step
    // can pass on the result of the one before.
    portal.change_scheme(2);
    EXPECT_TRUE(becomes(false));
    portal.change_scheme(1);
    EXPECT_TRUE(becomes(true));
    portal.change_scheme(0);
    EXPECT_TRUE(becomes(false));
}

}  // namespace
