#pragma once
// The real box on a private display with a window manager and a compositor: its own home,
// config, data and runtime folders, the host played by host.sh, a 40 px dock at the bottom
// and the windows the box shows.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dtest/text_file.hpp"
#include "dtest/xvfb_fixture.hpp"
#include "support/ops_env.hpp"

namespace doz::box::test {

using dtest::read_text;
using dtest::write_text;

class BoxXvfbTest : public dtest::XvfbTest {
  protected:
    explicit BoxXvfbTest(const std::string& prefix) : XvfbTest(prefix, dtest::Compositor::run) {}

    // Makes the private folders and points the environment at them; `extra` names more
    // variables for this process and the box it starts.
    void make_home(const std::vector<std::pair<const char*, std::filesystem::path>>& extra = {}) {
        namespace fs = std::filesystem;
        const fs::path d = dir();
        for (auto sub : {"home/Desktop", "lib", "cfg", "data", "cache", "run", "appdata/doz"})
            fs::create_directories(d / sub);
        fs::permissions(d / "run", fs::perms::owner_all);
        write_text(d / "cfg" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
        std::vector<std::pair<const char*, fs::path>> vars = {
            {"HOME", d / "home"},
            {"USERPROFILE", d / "home"},
            {"XDG_CONFIG_HOME", d / "cfg"},
            {"XDG_DATA_HOME", d / "data"},
            {"XDG_CACHE_HOME", d / "cache"},
            {"XDG_RUNTIME_DIR", d / "run"},
            {"LOCALAPPDATA", d / "appdata"},
        };
        vars.insert(vars.end(), extra.begin(), extra.end());
        for (const auto& [k, v] : vars)
            ::setenv(k, v.c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
    }

    // Stops the box, the dock and `more`; after a failure prints the start of each log in
    // `logs` (paths below dir()).
    void stop_and_report(std::initializer_list<int> more, std::initializer_list<const char*> logs) {
        for (int pid : {box_, tint2_})
            if (pid > 0)
                dtest::kill_child(pid);
        for (int pid : more)
            if (pid > 0)
                dtest::kill_child(pid);
        if (HasFailure())
            for (const char* f : logs)
                std::cerr << "---- " << f << "\n" << read_text(dir() / f).substr(0, 6000) << "\n";
    }

    void run(std::vector<std::string> args) { EXPECT_EQ(x().run(args), 0); }
    void host(std::vector<std::string> args) {
        args.insert(args.begin(), BOX_HOST_SCRIPT);
        run(args);
    }

    // A 40 px dock at the bottom and the host's slot for the tile at 1204,1040.
    void start_dock() {
        write_text(dir() / "tint2rc",
                   "panel_items = T\npanel_size = 100% 40\npanel_position = bottom center "
                   "horizontal\npanel_layer = top\nstrut_policy = follow_size\nautohide = 0\n");
        auto t = x().spawn({"tint2", "-c", (dir() / "tint2rc").string()}, {}, dir() / "tint2.log");
        ASSERT_TRUE(t) << t.error().message();
        tint2_ = *t;
        host({"slot", "1200", "1500", "40"});
        // A box started before the dock shows would float its tile until it does.
        ASSERT_TRUE(dtest::wait_until(
            [&] {
                return x().run({"xdotool", "search", "--onlyvisible", "--class", "^Tint2$"}) == 0;
            },
            dtest::kWaitMs))
            << "the dock did not show";
    }
    void start_box() {
        auto pid = x().spawn({ZAZ_EZU_EXE}, {}, dir() / "box.log");
        ASSERT_TRUE(pid) << pid.error().message();
        box_ = *pid;
    }
    bool tile_mapped() { return !x().find_windows("RAZ udadi", true).empty(); }
    // The open panel's frame: the box's wide window with the panel's title.
    std::optional<dgui::IRect> panel() {
        for (uint64_t w : x().find_windows("rariv", true))
            if (auto g = x().geometry(w); g && g->w > 200)
                return g;
        return std::nullopt;
    }

    int box_ = -1, tint2_ = -1;
};

}  // namespace doz::box::test

namespace doz::box {

// What every box test on a private display waits with and writes its files with.
using dtest::read_text;
using dtest::wait_until;
using dtest::write_text;

// How long a test waits for the box or a peer to get somewhere.
inline constexpr int kWaitMs = dtest::kWaitMs;

}  // namespace doz::box
