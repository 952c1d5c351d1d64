#pragma once
// A log-out as a program sees it: the program, the X server, the window manager and the
// session bus get SIGTERM together, in either order, and the program must still end. Or
// only its display and bus go, and it must notice and end by itself.

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "doz/error.hpp"
#include "dtest/xsession.hpp"

namespace dtest {

// For the program's environment: a fresh home's cold shader cache has the GL driver write
// files in a thread of its own, which on a busy disk holds a killed process back for
// seconds; that is the driver's, not the program's exit.
inline constexpr const char* kNoShaderCache = "MESA_SHADER_CACHE_DISABLE=true";

enum class EndOrder { program_first, display_first, display_only };

inline const char* order_name(EndOrder o) {
    switch (o) {
        case EndOrder::program_first:
            return "program first";
        case EndOrder::display_first:
            return "display first";
        case EndOrder::display_only:
            return "display and bus only";
    }
    return "?";
}

struct PrivateBus {
    int pid = -1;
    std::string address;  // for DBUS_SESSION_BUS_ADDRESS
};

// A session bus on a socket in `dir` (made when missing); waits until the socket exists.
inline doz::Result<PrivateBus> start_private_bus(const XSession& x,
                                                 const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const std::filesystem::path socket = dir / "bus";
    std::filesystem::remove(socket);
    PrivateBus bus;
    bus.address = "unix:path=" + socket.string();
    auto pid =
        x.spawn({"dbus-daemon", "--session", "--nofork", "--nosyslog", "--address=" + bus.address},
                {}, dir / "dbus.log");
    if (!pid)
        return doz::fail(pid.error());
    bus.pid = *pid;
    if (!wait_until([&] { return std::filesystem::exists(socket); }, 20000)) {
        kill_child(bus.pid);
        return doz::fail(doz::ErrorKind::timed_out, "the session bus did not start");
    }
    return bus;
}

// Waits for the program's mapped window titled `title`, or its end: a start refused by
// the single-instance lock ends soon, without a window. True for the window; an ended
// program has been reaped and its exit code is in `ended`.
inline bool wait_started(const XSession& x, int pid, const std::string& title, int timeout_ms,
                         std::optional<int>& ended) {
    bool shown = false;
    wait_until(
        [&] {
            shown = !x.find_windows(title, true).empty();
            if (!shown)
                ended = wait_child(pid, 0);
            return shown || ended.has_value();
        },
        timeout_ms);
    return shown;
}

struct SessionEnd {
    std::optional<int> code;  // the program's exit code; nullopt: it had not ended in time
    int64_t ms = 0;           // from the first SIGTERM until the program had ended
};

// SIGTERM to the program (unless display_only), the session's server and window manager
// and the bus, back to back in `order`, then waits up to `timeout_ms` for the program (killed when
// it hangs). The bus is reaped here; the session's programs by the session.
inline SessionEnd end_session_together(const XSession& x, int program, int bus_pid, EndOrder order,
                                       int timeout_ms) {
    const auto t0 = std::chrono::steady_clock::now();
    if (order == EndOrder::program_first)
        kill(program, SIGTERM);
    x.terminate();
    if (bus_pid > 0)
        kill(bus_pid, SIGTERM);
    if (order == EndOrder::display_first)
        kill(program, SIGTERM);
    // display_only: the program is left to see the loss itself.
    SessionEnd out;
    out.code = wait_child(program, timeout_ms);
    out.ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    if (!out.code)
        kill_child(program);
    kill_child(bus_pid);
    return out;
}

// An end by our SIGTERM or a clean exit; not a crash, nor the sanitizer's report.
inline bool ended_cleanly(int code) {
    return code == 0 || code == 128 + SIGTERM;
}

}  // namespace dtest
