// The real island at a log-out: it, the X server, the window manager and the session bus
// get SIGTERM together, in either order, or only the display and the bus go; each time the
// island must end, and the next island must open its window (the single-instance lock is
// free).

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dtest/ports.hpp"
#include "dtest/session_end.hpp"
#include "island_program_fixture.hpp"

namespace doz::dozada {
namespace {

using dtest::EndOrder;

class IslandSessionEnd : public IslandXvfbTest {
  protected:
    IslandSessionEnd() : IslandXvfbTest("doz-island-session-end") {}

    void SetUp() override {
        IslandXvfbTest::SetUp();
        if (HasFatalFailure())
            return;
        std::ofstream(data() / "dozada.toml")
            << fmt::format("enabled = true\n\n[api]\nport = {}\n", dtest::free_port());
    }

    void TearDown() override {
        stop_programs();
        dtest::kill_child(bus_pid_);
        if (HasFailure()) {
            for (const char* f : {"island.log", "lad/doz/dozada.log"})
                std::cerr << "---- " << f << "\n" << slurp(dir() / f).substr(0, 4000) << "\n";
        }
        bus_.reset();
        dtest::XvfbTest::TearDown();
    }

    // A bus of its own for this round's island, then the island, up to its window.
    int start_round(int round) {
        auto bus = dtest::start_private_bus(x(), dir() / fmt::format("bus-{}", round));
        EXPECT_TRUE(bus) << bus.error().message();
        if (!bus)
            return -1;
        bus_pid_ = bus->pid;
        std::vector<std::string> env = env_;
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address);
        env.push_back(dtest::kNoShaderCache);
        auto pid = x().spawn({DOZ_DOZADA_BINARY}, env, dir() / "island.log");
        EXPECT_TRUE(pid) << pid.error().message();
        if (!pid)
            return -1;
        std::optional<int> ended;
        bool shown = dtest::wait_started(x(), *pid, "zudor", kWait, ended);
        if (!ended)
            pids_.push_back(*pid);
        EXPECT_TRUE(shown) << "round " << round << ": "
                           << (ended ? "the start was refused" : "no window");
        return shown ? *pid : -1;
    }

    int bus_pid_ = -1;
};

TEST_F(IslandSessionEnd, EndsWhenTheWholeSessionGoesAtOnceAndTheNextOneStarts) {
    const EndOrder orders[] = {EndOrder::display_first, EndOrder::program_first,
                               EndOrder::display_only};
    int round = 0;
    for (EndOrder order : orders) {
        SCOPED_TRACE(fmt::format("round {}, {}", round, dtest::order_name(order)));
        if (round > 0)
            start(dtest::Compositor::run);
        int pid = start_round(round);
        ASSERT_GT(pid, 0);
        ASSERT_FALSE(HasFailure());
        auto end = dtest::end_session_together(x(), pid, bus_pid_, order, kWait);
        pids_.pop_back();
        bus_pid_ = -1;
        ASSERT_TRUE(end.code.has_value()) << "the island hung after the session ended";
        EXPECT_TRUE(dtest::ended_cleanly(*end.code)) << "exit code " << *end.code;
        std::cerr << "island exit after the session's end (" << dtest::order_name(order)
                  << "): " << end.ms << " ms, exit code " << *end.code << "\n";
        ++round;
    }
    start(dtest::Compositor::run);
    EXPECT_GT(start_round(round), 0);
}

}  // namespace
}  // namespace doz::dozada
