#pragma once
// Test support: temporary folders, real peer programs (Xvfb, a session bus) started
// per test, environment overrides, and a look at the process's own threads.

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../support/test_support.hpp"
#include "win/child_process.hpp"

namespace doz::dozada {
namespace fs = std::filesystem;
}

namespace doz::dozada::testing {

namespace fs = std::filesystem;

// An X server of its own on a free display number; DISPLAY points at it meanwhile.
class Xvfb {
  public:
    Xvfb() {
        auto child = win::ChildProcess::spawn(
            "/usr/bin/Xvfb",
            {"-displayfd", "1", "-screen", "0", "640x480x24", "-noreset", "-nolisten", "tcp"});
        if (!child)
            return;
        child_.emplace(std::move(*child));
        if (auto n = first_line(*child_, std::chrono::seconds(10))) {
            display_ = ":" + *n;
            env_.emplace("DISPLAY", display_);
        }
    }
    bool ok() const { return !display_.empty(); }

  private:
    std::optional<win::ChildProcess> child_;
    std::string display_;
    std::optional<ScopedEnv> env_;
};

// A session bus of its own; DBUS_SESSION_BUS_ADDRESS points at it meanwhile.
class SessionBus {
  public:
    SessionBus() {
        auto child = win::ChildProcess::spawn(
            "/usr/bin/dbus-daemon", {"--session", "--nofork", "--nosyslog", "--print-address=1"});
        if (!child)
            return;
        child_.emplace(std::move(*child));
        if (auto a = first_line(*child_, std::chrono::seconds(10))) {
            address_ = *a;
            env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
        }
    }
    bool ok() const { return !address_.empty(); }

  private:
    std::optional<win::ChildProcess> child_;
    std::string address_;
    std::optional<ScopedEnv> env_;
};

}  // namespace doz::dozada::testing
