// Leaving the process right after dropping the workers that own a display or bus
// connection (the taskbar-flash listener, the notification monitor, the media worker),
// against real peers: Xvfb, a session bus of the test's own and mpv as a player on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "peers.hpp"

namespace doz::dozada {
namespace {

// A second of 8-bit mono silence, looped by the player.
std::string silent_wav() {
    auto u32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string data(8000, '\x80');
    std::string fmt = u16(1) + u16(1) + u32(8000) + u32(8000) + u16(1) + u16(8);
    std::string body = "WAVEfmt " + u32(16) + fmt + "data" + u32(uint32_t(data.size())) + data;
    return "RIFF" + u32(uint32_t(body.size())) + body;
}

TEST(WorkerExit, DropThenExitEndsCleanlyEveryTime) {
    testing::Desktop xvfb(/*window_manager=*/false);
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    testing::SessionBus bus;
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    testing::TempDir dir;
    testing::write_file(dir / "silence.wav", silent_wav());
    auto mpv = win::ChildProcess::spawn(
        "/usr/bin/mpv",
        {"--no-config", "--script=/usr/lib/mpv-mpris/mpris.so", "--ao=null", "--no-video",
         "--no-terminal", "--loop-file=inf", (dir / "silence.wav").string()});
    ASSERT_TRUE(mpv);
    ASSERT_TRUE(testing::eventually(
        [] {
            return testing::run_output(
                       "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                       "org.freedesktop.DBus.ListNames 2>/dev/null")
                       .find("org.mpris.MediaPlayer2.") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << "mpv did not appear on the bus";

    std::vector<std::string> failures =
        testing::unclean_exits(DOZ_WORKER_EXIT_PROBE, 20, std::chrono::seconds(60));
    mpv->kill_and_wait();
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

}  // namespace
}  // namespace doz::dozada
