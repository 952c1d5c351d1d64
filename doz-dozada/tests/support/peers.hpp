#pragma once
// Real peers started per test and ended by their handles: an X server (optionally with
// openbox) and a session bus of their own.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "dtest/child_process.hpp"
#include "sys/child_process.hpp"
#include "test_support.hpp"

namespace doz::dozada::testing {

inline bool run_ok(const std::string& cmd) {
    return dtest::run_shell(cmd + " >/dev/null 2>&1").status == 0;
}

// Captured standard output of a command.
inline std::string run_output(const std::string& cmd) {
    return dtest::run_shell(cmd).out;
}

// An X server on a free display number, optionally with openbox; DISPLAY points at it.
class Desktop {
  public:
    explicit Desktop(bool window_manager) {
        auto x = win::ChildProcess::spawn(
            "/usr/bin/Xvfb",
            {"-displayfd", "1", "-screen", "0", "1024x768x24", "-noreset", "-nolisten", "tcp"});
        if (!x)
            return;
        xvfb_.emplace(std::move(*x));
        auto n = first_line(*xvfb_, std::chrono::seconds(60));
        if (!n)
            return;
        env_.emplace("DISPLAY", ":" + *n);
        if (window_manager) {
            auto wm = win::ChildProcess::spawn("/usr/bin/openbox", {"--sm-disable"});
            if (!wm)
                return;
            wm_.emplace(std::move(*wm));
            if (!eventually([] {
                    return run_output("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
                               .find("window id") != std::string::npos;
                }))
                return;
        }
        ok_ = true;
    }
    ~Desktop() {
        if (wm_)
            wm_->kill_and_wait();
        if (xvfb_)
            xvfb_->kill_and_wait();
    }
    bool ok() const { return ok_; }

  private:
    std::optional<win::ChildProcess> xvfb_;
    std::optional<win::ChildProcess> wm_;
    std::optional<ScopedEnv> env_;
    bool ok_ = false;
};

// A session bus of its own; DBUS_SESSION_BUS_ADDRESS points at it meanwhile.
class SessionBus {
  public:
    SessionBus() {
        // In a folder of its own: the default listen address leaves its socket in /tmp.
        auto child = win::ChildProcess::spawn(
            "/usr/bin/dbus-daemon", {"--session", "--nofork", "--nosyslog", "--print-address=1",
                                     "--address=unix:dir=" + dir_.path().string()});
        if (!child)
            return;
        child_.emplace(std::move(*child));
        if (auto a = first_line(*child_, std::chrono::seconds(60))) {
            env_.emplace("DBUS_SESSION_BUS_ADDRESS", *a);
            ok_ = true;
        }
    }
    ~SessionBus() {
        if (child_)
            child_->kill_and_wait();
    }
    bool ok() const { return ok_; }

  private:
    TempDir dir_;
    std::optional<win::ChildProcess> child_;
    std::optional<ScopedEnv> env_;
    bool ok_ = false;
};

}  // namespace doz::dozada::testing
