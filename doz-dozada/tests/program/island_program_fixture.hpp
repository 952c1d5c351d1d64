#pragma once
// The real island on a private display: its own home, config, data and runtime folders, a
// private session bus and the environment the program is started with.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/peers.hpp"
#include "dtest/xsession.hpp"
#include "dtest/xvfb_fixture.hpp"

namespace doz::dozada {

class IslandXvfbTest : public dtest::XvfbTest {
  protected:
    using dtest::XvfbTest::XvfbTest;

    // The session, then make_home(); a fatal failure when either does not start.
    void SetUp() override {
        dtest::XvfbTest::SetUp();
        if (HasFatalFailure())
            return;
        make_home();
    }

    // Makes the private folders, starts the session bus and fills env_ for the program; a
    // fatal failure when the bus does not start.
    void make_home() {
        for (const char* d : {"lad/doz", "home", "run", "cfg", "data"})
            std::filesystem::create_directories(dir() / d);
        ::chmod((dir() / "run").c_str(), 0700);
        bus_.emplace();
        ASSERT_TRUE(bus_->ok());
        env_ = {"LOCALAPPDATA=" + (dir() / "lad").string(), "HOME=" + (dir() / "home").string(),
                "USERPROFILE=" + (dir() / "home").string(),
                "XDG_RUNTIME_DIR=" + (dir() / "run").string(),
                "XDG_CONFIG_HOME=" + (dir() / "cfg").string(),
                "XDG_DATA_HOME=" + (dir() / "data").string(),
                // No audio server: the chime is refused.
                "PULSE_SERVER=unix:" + (dir() / "run" / "no-sound").string(), "NO_AT_BRIDGE=1",
                // The GL driver's thread records at exit have no usable stack; the
                // in-process tests catch our own leaks.
                "ASAN_OPTIONS=detect_leaks=0"};
    }

    // Ends every program the test started.
    void stop_programs() {
        for (int pid : pids_)
            dtest::kill_child(pid);
    }

    std::filesystem::path data() const { return dir() / "lad" / "doz"; }

    std::optional<testing::SessionBus> bus_;
    std::vector<std::string> env_;
    std::vector<int> pids_;
};

using dtest::wait_until;

inline constexpr int kWait = dtest::kWaitMs;  // generous, for a loaded machine and ASan

// The whole file, empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// How often `what` occurs in `text`, overlapping occurrences counted.
inline std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace doz::dozada
