// The real box at a log-out: it, the X server, the window manager and the session bus get
// SIGTERM together, in either order, or only the display and the bus go; each time the box
// must end with its exit steps done, and the next box must start (the single-instance lock
// is free).

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "box_program_fixture.hpp"
#include "dad/config.hpp"
#include "dtest/session_end.hpp"

namespace fs = std::filesystem;

namespace doz::box {
namespace {

using dtest::EndOrder;

class BoxSessionEnd : public test::BoxXvfbTest {
  protected:
    BoxSessionEnd() : BoxXvfbTest("box-session-end") {}

    void SetUp() override {
        BoxXvfbTest::SetUp();
        if (HasFatalFailure())
            return;
        make_home();
        ::putenv(const_cast<char*>(dtest::kNoShaderCache));
        // As for the island and the search window: the GL driver's thread records at exit
        // have no usable stack, and the exit code is checked here.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        auto cfg = dad::OrganizerConfig::load();
        cfg.library_root = (dir() / "lib").string();
        ASSERT_TRUE(cfg.save());
    }

    void TearDown() override {
        stop_and_report({bus_}, {"box.log", "appdata/doz/box_trace.log"});
        BoxXvfbTest::TearDown();
    }

    fs::path data() { return dir() / "appdata" / "doz"; }

    // A bus of its own for this round's box, then the dock and the box, up to its tile.
    void start_round(int round) {
        auto bus = dtest::start_private_bus(x(), dir() / ("bus-" + std::to_string(round)));
        ASSERT_TRUE(bus) << bus.error().message();
        bus_ = bus->pid;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address.c_str(), 1);
        start_dock();
        start_box();
        std::optional<int> ended;
        // Generous: the box starts slowly on a busy machine.
        bool shown = dtest::wait_started(x(), box_, "RAZ udadi", 3 * kWaitMs, ended);
        if (ended)
            box_ = -1;
        ASSERT_TRUE(shown) << "round " << round << ": "
                           << (ended ? "the start was refused" : "no tile");
    }

    int bus_ = -1;
};

TEST_F(BoxSessionEnd, EndsWithItsExitStepsWhenTheWholeSessionGoesAtOnce) {
    const EndOrder orders[] = {EndOrder::display_first, EndOrder::program_first,
                               EndOrder::display_only};
    int round = 0;
    for (EndOrder order : orders) {
        SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", " +
                     dtest::order_name(order));
        if (round > 0)
            start(dtest::Compositor::run);
        start_round(round);
        if (HasFatalFailure())
            return;
        // A host hid the desktop icons: putting them back is one of the exit steps, and
        // with no bus left it must give up soon.
        write_text(data() / "box_icons_owned", "1");
        auto end = dtest::end_session_together(x(), box_, bus_, order, kWaitMs);
        box_ = bus_ = -1;
        dtest::kill_child(tint2_);
        tint2_ = -1;
        ASSERT_TRUE(end.code.has_value()) << "the box hung after the session ended";
        EXPECT_TRUE(dtest::ended_cleanly(*end.code)) << "exit code " << *end.code;
        EXPECT_FALSE(fs::exists(data() / "box_icons_owned")) << "the exit steps did not run";
        std::cerr << "box exit after the session's end (" << dtest::order_name(order)
                  << "): " << end.ms << " ms, exit code " << *end.code << "\n";
        ++round;
    }
    start(dtest::Compositor::run);
    start_round(round);
    EXPECT_EQ(read_text(dir() / "box.log").find("already running"), std::string::npos);
}

}  // namespace
}  // namespace doz::box
