#pragma once
// A BoxApp over temporary library, desktop and data folders and the fake port, driven
// frame by frame on the fake clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/update.hpp"
#include "dtest/temp_dir.hpp"
#include "dtest/text_file.hpp"
#include "fake_box_port.hpp"
#include "tile/tile_shared.hpp"

namespace doz::box::test {

namespace fs = std::filesystem;

// The fake dock without a slot file: the tile sits 240 + 4 points left of the bar's
// right end, 42 × 40.
inline constexpr float kTileL = 1634, kTileT = 1040, kTileR = 1676, kTileB = 1080;

inline int64_t unix_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

inline void set_mtime_unix_ms(const fs::path& p, int64_t ms) {
    using namespace std::chrono;
    const auto sys = system_clock::time_point(milliseconds(ms));
    fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

class BoxAppTest : public ::testing::Test {
  protected:
    BoxAppTest() {
        ::setenv("LOCALAPPDATA", (dir / "appdata").c_str(), 1);
        fs::create_directories(data);
        fs::create_directories(lib);
        fs::create_directories(desk);
        TileShared& s = tile_shared();
        s.tile_hover_flag = false;
        s.tile_clicked = false;
        s.tile_right_clicked = false;
        s.tile_owner = 0;
        s.bar_moving = false;
    }

    BoxApp& make(dad::OrganizerConfig cfg = dad::OrganizerConfig::defaults(),
                 int64_t start_unix_ms = unix_now_ms()) {
        cfg.normalize();
        ItemModel m(dad::Organizer{std::move(cfg), lib, desk, {}});
        BoxEnv env{data, start_unix_ms, [] { return slot_factor; },
                   [this](std::string_view t) { traces.emplace_back(t); }};
        app = std::make_unique<BoxApp>(port, std::move(env), std::move(m));
        return *app;
    }

    // One frame after `ms` of the fake clock, with the panel window's keys.
    void frame(int64_t ms = 16, BoxFrameInput in = {}) {
        port.now_ms += ms;
        box_update(*app, in);
    }
    // Frames until the listing read asked for (on opening, or by the timers) is in.
    void settle_listing() {
        for (int i = 0; i < 6000 && app->workers.listing.busy(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            frame(0);
        }
        ASSERT_FALSE(app->workers.listing.busy()) << "the listing read came in";
    }
    // Until the batch under way (collect, put back, move) has ended on the model.
    void settle_batch() {
        for (int i = 0; i < 6000 && app->workers.batch.busy(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            take_batch(*app);
        }
        ASSERT_FALSE(app->workers.batch.busy()) << "the batch ended";
    }
    int last_pace() const { return port.redraws.empty() ? -1 : port.redraws.back(); }
    bool traced(std::string_view line) const {
        return std::find(traces.begin(), traces.end(), line) != traces.end();
    }
    void hover_tile(bool on) {
        tile_shared().tile_hover_flag = on;
        if (on)
            port.point_at((kTileL + kTileR) / 2, (kTileT + kTileB) / 2);
    }

    dtest::TempDir dir;
    fs::path data = dir / "appdata" / "doz";
    fs::path lib = dir / "lib";
    fs::path desk = dir / "Desktop";
    FakeBoxPort port;
    std::unique_ptr<BoxApp> app;
    std::vector<std::string> traces;
    static inline std::optional<float> slot_factor;
};

}  // namespace doz::box::test
