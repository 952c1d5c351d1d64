#include "ddesk/global_input.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ddesk/input_watch.hpp"
#include "dtest/xsession.hpp"
#include "dtest/xvfb_fixture.hpp"

using namespace dgui;
using dtest::kWaitMs;
using dtest::wait_until;
using dtest::XSession;

namespace {

class GlobalInputXvfb : public dtest::XvfbTest {
  protected:
    GlobalInputXvfb() : XvfbTest("dgui-input") {}

    // Polls the state until `want` holds, up to kWaitMs; the last state seen otherwise.
    GlobalInputState wait_for(GlobalInput& in,
                              const std::function<bool(const GlobalInputState&)>& want) {
        GlobalInputState last;
        wait_until(
            [&] {
                auto s = in.query();
                if (!s)
                    return false;
                last = *s;
                return want(last);
            },
            kWaitMs);
        return last;
    }
};

}  // namespace

TEST_F(GlobalInputXvfb, PointerPositionFollowsTheServer) {
    auto in = GlobalInput::create();
    ASSERT_TRUE(in) << in.error().message();
    for (IPoint p : {IPoint{123, 456}, IPoint{0, 0}, IPoint{1919, 1079}}) {
        ASSERT_EQ(x().run({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y)}), 0);
        GlobalInputState s =
            wait_for(**in, [&](const GlobalInputState& s) { return s.pointer == p; });
        EXPECT_EQ(s.pointer, p);
    }
}

// Each key or button held shows as exactly its own flag, and nothing stays set after the
// release: a wrong keycode or mask bit shows as the wrong flag or as none.
TEST_F(GlobalInputXvfb, EachHeldKeyAndButtonShowsAsItsOwnFlag) {
    auto in = GlobalInput::create();
    ASSERT_TRUE(in) << in.error().message();
    ASSERT_EQ(x().run({"xdotool", "mousemove", "300", "200"}), 0);
    struct Case {
        const char* name;
        std::vector<std::string> down, up;
        bool GlobalInputState::*flag;
    };
    const Case cases[] = {
        {"ctrl", {"keydown", "ctrl"}, {"keyup", "ctrl"}, &GlobalInputState::ctrl},
        {"right ctrl", {"keydown", "Control_R"}, {"keyup", "Control_R"}, &GlobalInputState::ctrl},
        {"shift", {"keydown", "shift"}, {"keyup", "shift"}, &GlobalInputState::shift},
        {"escape", {"keydown", "Escape"}, {"keyup", "Escape"}, &GlobalInputState::escape},
        {"primary", {"mousedown", "1"}, {"mouseup", "1"}, &GlobalInputState::primary},
        {"secondary", {"mousedown", "3"}, {"mouseup", "3"}, &GlobalInputState::secondary},
    };
    const GlobalInputState none{IPoint{300, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), c.down.begin(), c.down.end());
        ASSERT_EQ(x().run(argv), 0);
        GlobalInputState want = none;
        want.*c.flag = true;
        EXPECT_EQ(wait_for(**in, [&](const GlobalInputState& s) { return s == want; }), want);

        argv.resize(1);
        argv.insert(argv.end(), c.up.begin(), c.up.end());
        ASSERT_EQ(x().run(argv), 0);
        EXPECT_EQ(wait_for(**in, [&](const GlobalInputState& s) { return s == none; }), none);
    }
}

TEST_F(GlobalInputXvfb, ChordsShowTogether) {
    auto in = GlobalInput::create();
    ASSERT_TRUE(in) << in.error().message();
    ASSERT_EQ(x().run({"xdotool", "mousemove", "40", "50", "keydown", "ctrl", "keydown", "shift",
                       "mousedown", "1"}),
              0);
    GlobalInputState want{IPoint{40, 50}, true, false, true, true, false};
    EXPECT_EQ(wait_for(**in, [&](const GlobalInputState& s) { return s == want; }), want);
    ASSERT_EQ(x().run({"xdotool", "mouseup", "1", "keyup", "shift", "keyup", "ctrl"}), 0);
}

// Every kind of input the frames poll is heard as it happens, from any window's side:
// a move of the device, a button, a key. Each step waits for its own report. (A warp of
// the pointer by a program is no device input; the frames see it when the pointer
// enters or leaves one of their windows.)
TEST_F(GlobalInputXvfb, InputWatchHearsMovesButtonsAndKeys) {
    std::atomic<int> heard{0};
    auto w = InputWatch::create([&heard] { ++heard; });
    ASSERT_TRUE(w) << w.error().message();
    (*w)->set_listening(true);
    const std::vector<std::vector<std::string>> steps = {
        {"xdotool", "mousemove_relative", "10", "20"},
        {"xdotool", "mousedown", "1"},
        {"xdotool", "mouseup", "1"},
        {"xdotool", "keydown", "Escape"},
        {"xdotool", "keyup", "Escape"},
    };
    for (const auto& argv : steps) {
        SCOPED_TRACE(argv[1]);
        const int before = heard.load();
        ASSERT_EQ(x().run(argv), 0);
        EXPECT_TRUE(wait_until([&] { return heard.load() > before; }, kWaitMs));
    }
}
