// The island as a program on a private display (openbox, xcompmgr), with its own session
// bus and data, home and runtime folders: where the capsule maps and with which states,
// its colour in both themes, expanding and collapsing by click, Esc, another window and a
// second start, the tint of a pushed card, a high-DPI desktop, files dropped on it and
// switching it off.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/peers.hpp"
#include "dtest/peers.hpp"
#include "dtest/ports.hpp"
#include "dtest/xsession.hpp"
#include "dtest/xvfb_fixture.hpp"
#include "island_program_fixture.hpp"
#include "window/theme.hpp"

namespace doz::dozada {
namespace {

namespace fs = std::filesystem;
using dgui::Color;
using dgui::IRect;

// Not bg, but bg with some accent laid over it: every channel between the two.
bool tinted(Color c, const DozadaPalette& pal) {
    auto between = [](int v, int a, int b) {
        return v >= std::min(a, b) - 2 && v <= std::max(a, b) + 2;
    };
    return c != pal.bg.with_alpha(255) && between(c.r, pal.bg.r, pal.accent.r) &&
           between(c.g, pal.bg.g, pal.accent.g) && between(c.b, pal.bg.b, pal.accent.b);
}

class IslandProgram : public IslandXvfbTest {
  protected:
    IslandProgram() : IslandXvfbTest("doz-island-xvfb") {}

    void SetUp() override {
        IslandXvfbTest::SetUp();
        if (HasFatalFailure())
            return;
        port_ = dtest::free_port();
    }

    void TearDown() override {
        stop_programs();
        if (HasFailure()) {
            for (const char* f : {"program-0.log", "program-1.log", "lad/doz/dozada.log"})
                std::cerr << "---- " << f << "\n" << slurp(dir() / f).substr(0, 4000) << "\n";
        }
        bus_.reset();
        dtest::XvfbTest::TearDown();
    }

    // dozada.toml: switched on, opaque, the given theme, the API on a port of its own.
    void configure(const std::string& theme, bool enabled = true) {
        std::ofstream(data() / "dozada.toml") << fmt::format(
            "enabled = {}\n\n[behavior]\nopacity = 1.0\n\n[ui]\ntheme = \"{}\"\n\n"
            "[api]\nport = {}\n",
            enabled, theme, port_);
    }

    int launch(std::vector<std::string> args = {}) {
        args.insert(args.begin(), DOZ_DOZADA_BINARY);
        auto pid = x().spawn(args, env_, dir() / fmt::format("program-{}.log", pids_.size()));
        EXPECT_TRUE(pid) << pid.error().message();
        if (pid)
            pids_.push_back(*pid);
        return pid.value_or(-1);
    }
    // Runs the program to its end; its exit code, nullopt when it did not end.
    std::optional<int> run_to_end(std::vector<std::string> args) {
        int pid = launch(std::move(args));
        auto code = dtest::wait_child(pid, kWait);
        if (code)
            pids_.pop_back();
        return code;
    }

    uint64_t window() {
        auto w = x().wait_window("zudor", kWait);
        EXPECT_TRUE(w) << "no window titled zudor";
        return w.value_or(0);
    }
    bool has_rect(uint64_t w, IRect want) {
        return wait_until([&] { return x().geometry(w) == want; }, kWait);
    }
    Color pixel(uint64_t w, int px, int py) {
        auto g = x().geometry(w);
        if (!g)
            return {};
        auto img = x().capture(IRect{g->x + px, g->y + py, 1, 1});
        return img ? img->at(0, 0) : Color{};
    }
    bool pixel_becomes(uint64_t w, Color want) {
        return wait_until([&] { return pixel(w, 150, 4) == want.with_alpha(255); }, kWait);
    }
    std::string wm_state(uint64_t w) {
        std::string out;
        x().run({"xprop", "-id", std::to_string(w), "_NET_WM_STATE"}, &out);
        return out;
    }
    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        EXPECT_EQ(x().run(args), 0);
    }

    static constexpr IRect kCollapsed{810, 8, 300, 34};
    static constexpr IRect kExpanded{766, 8, 388, 470};

    uint16_t port_ = 0;
};

TEST_F(IslandProgram, CapsuleMapsAboveOffTheTaskbarInTheThemeAndAPushTintsIt) {
    configure("light");
    launch();
    uint64_t w = window();
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(has_rect(w, kCollapsed)) << "at " << x().geometry(w)->x;
    // The window manager sets the states after the map.
    std::string state;
    for (const char* s :
         {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_TRUE(wait_until(
            [&] {
                state = wm_state(w);
                return state.find(s) != std::string::npos;
            },
            kWait))
            << s << " in " << state;
    EXPECT_TRUE(pixel_becomes(w, light_palette().bg)) << "light bg";

    // The settings reload live.
    configure("dark");
    EXPECT_TRUE(pixel_becomes(w, dark_palette().bg)) << "dark bg";

    // A pushed card starts the pulse, which tints the fill. The delay is recorded, not
    // asserted: a loaded machine may take longer than the second the island aims for.
    auto pushed = std::chrono::steady_clock::now();
    EXPECT_EQ(run_to_end({"--push", R"({"id":"card-1","title":"构建完成"})"}), 0);
    EXPECT_TRUE(wait_until([&] { return tinted(pixel(w, 150, 4), dark_palette()); }, kWait));
    RecordProperty("push_to_tint_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - pushed)
                                              .count()));

    // Switched off in the file: the island closes itself.
    configure("dark", false);
    EXPECT_EQ(dtest::wait_child(pids_.front(), kWait), std::optional<int>(0));
    pids_.clear();
    EXPECT_NE(slurp(data() / "dozada.log").find("disabled by config; closing"), std::string::npos);
}

TEST_F(IslandProgram, ClickExpandsAndEscOrAnotherWindowCollapses) {
    configure("light");
    launch();
    uint64_t w = window();
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(has_rect(w, kCollapsed));

    xdotool({"mousemove", "960", "25", "click", "1"});
    ASSERT_TRUE(has_rect(w, kExpanded));
    xdotool({"key", "Escape"});
    EXPECT_TRUE(has_rect(w, kCollapsed)) << "Esc";

    xdotool({"mousemove", "960", "25", "click", "1"});
    ASSERT_TRUE(has_rect(w, kExpanded));
    int other =
        x().spawn({"xmessage", "-geometry", "+100+600", "elsewhere"}, {}, dir() / "xmessage.log")
            .value_or(-1);
    ASSERT_GT(other, 0);
    pids_.push_back(other);
    auto m = x().wait_window("xmessage", kWait);
    ASSERT_TRUE(m);
    xdotool({"windowactivate", std::to_string(*m)});
    EXPECT_TRUE(has_rect(w, kCollapsed)) << "another window took the focus";
}

TEST_F(IslandProgram, ASecondStartTogglesThePanelAndTheSignalIsTaken) {
    configure("light");
    launch();
    uint64_t w = window();
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(has_rect(w, kCollapsed));

    EXPECT_EQ(run_to_end({}), 0);
    EXPECT_TRUE(has_rect(w, kExpanded));
    EXPECT_TRUE(wait_until([&] { return !fs::exists(data() / "dozada_show"); }, kWait));

    EXPECT_EQ(run_to_end({}), 0);
    EXPECT_TRUE(has_rect(w, kCollapsed));
    EXPECT_TRUE(wait_until([&] { return !fs::exists(data() / "dozada_show"); }, kWait));
}

TEST_F(IslandProgram, HighDpiDesktopScalesTheCapsule) {
    ASSERT_EQ(x().run({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                       "Xft.dpi:\t144\n"}),
              0);
    configure("dark");
    launch();
    uint64_t w = window();
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(wait_until(
        [&] {
            auto g = x().geometry(w);
            return g && g->w == 450 && g->h == 51;
        },
        kWait))
        << x().geometry(w)->w << " x " << x().geometry(w)->h;
}

TEST_F(IslandProgram, FilesDroppedOnTheCapsuleLandInTheLibrary) {
    const fs::path library = dir() / "library";
    std::ofstream(data() / "organizer.toml")
        << fmt::format("library_root = \"{}\"\n", library.string());
    fs::create_directories(dir() / "files");
    const fs::path a = dir() / "files" / "报告 1.txt", b = dir() / "files" / "b.md";
    std::ofstream(a) << "alpha";
    std::ofstream(b) << "beta";
    configure("light");
    launch();
    uint64_t w = window();
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(has_rect(w, kCollapsed));

    std::string out;
    EXPECT_EQ(x().run({"/usr/bin/python3", dtest::xdnd_drop_script(), "--wait",
                       std::to_string(kWait / 1000), std::to_string(w),
                       "file://" + dir().string() + "/files/%E6%8A%A5%E5%91%8A%201.txt",
                       "file://" + b.string()},
                      &out),
              0)
        << out;
    auto landed = [&](const std::string& name) {
        if (!fs::exists(library))
            return false;
        for (const auto& e : fs::recursive_directory_iterator(library))
            if (e.path().filename() == name)
                return true;
        return false;
    };
    EXPECT_TRUE(wait_until([&] { return landed("报告 1.txt") && landed("b.md"); }, kWait));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
}

// Copies less than 0.9 s apart are saved while they keep coming: killed as soon as the
// history file appears, the island has kept the copies before that.
TEST_F(IslandProgram, AStreamOfCopiesIsSavedBeforeItEnds) {
    configure("light");
    const int pid = launch();
    window();
    const fs::path clips = data() / "dozada_clipboard.json";
    int n = 0;
    const bool saved = wait_until(
        [&] {
            x().run(
                {"sh", "-c", fmt::format("printf 'copy {}' | xclip -selection clipboard", n++)});
            // The stream's own pace, well inside the 0.9 s that would let a save through.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            return fs::exists(clips);
        },
        kWait);
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(dtest::wait_child(pid, kWait));
    pids_.clear();
    ASSERT_TRUE(saved) << n << " copies and no save";
    EXPECT_GE(count_of(slurp(clips), "\"copy "), 2u) << slurp(clips);
}

TEST_F(IslandProgram, SwitchedOffItEndsWithoutAWindow) {
    configure("light", false);
    EXPECT_EQ(run_to_end({}), 0);
    EXPECT_TRUE(x().find_windows("zudor", false).empty());
    EXPECT_NE(slurp(data() / "dozada.log").find("disabled in dozada.toml; not creating a window"),
              std::string::npos);
}

}  // namespace
}  // namespace doz::dozada
