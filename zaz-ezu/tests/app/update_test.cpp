#include "app/update.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "dtest/waits.hpp"
#include "support/box_app_fixture.hpp"

namespace fs = std::filesystem;

namespace doz::box {
namespace {

using dtest::write_text;
using test::BoxAppTest;
using test::kTileB;
using test::kTileL;
using test::kTileR;
using test::kTileT;
using test::set_mtime_unix_ms;
using test::unix_now_ms;

// Steps of 10 ms in the generous wait the GUI tests use for other threads.
int dgui_wait_steps() {
    return dtest::kWaitMs / 10;
}

TEST_F(BoxAppTest, FirstFramePlacesTheTileAndWaitsForTheWindow) {
    port.panel_id = 0;
    make();
    frame();
    EXPECT_EQ(last_pace(), kPaceNoWindowMs);
    EXPECT_FALSE(port.tile_rect);
    port.panel_id = 77;
    frame();
    ASSERT_TRUE(port.tile_rect);
    EXPECT_EQ(*port.tile_rect, (dgui::IRect{1634, 1040, 42, 40}));
    EXPECT_TRUE(port.tile_visible);
    EXPECT_EQ(port.tile_paints, 1);
    EXPECT_TRUE(traced("state open=false shown=true geo=false pinned=false"));
    // Moving nothing paints nothing again.
    frame();
    EXPECT_EQ(port.tile_paints, 1);
}

// The tile gets a new bitmap only when its look (open, hover) or its size changes; a
// move or hiding and showing again reuse the last one.
TEST_F(BoxAppTest, TilePaintsOnlyOnLookOrSizeChange) {
    make();
    frame();
    ASSERT_EQ(port.tile_paints, 1);
    struct Step {
        const char* what;
        std::function<void()> change;
        int paints;
    } steps[] = {
        {"hover", [&] { tile_shared().tile_hover_flag = true; }, 2},
        {"still hovered", [] {}, 2},
        {"dock moved up",
         [&] {
             port.dock->pixels.bar = {0, 1000, 1920, 1040};
         },
         2},
        {"open", [&] { app->open_panel(true); }, 3},
        {"taller dock",
         [&] {
             port.dock->pixels = {{0, 1020, 1920, 1080}, std::nullopt, 60};
         },
         4},
        {"no dock while open: the tile floats, the same size", [&] { port.dock.reset(); }, 4},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.what);
        st.change();
        frame();
        EXPECT_EQ(port.tile_paints, st.paints);
    }
    EXPECT_TRUE(app->window.open) << "an open panel survives the dock's restart";
    EXPECT_TRUE(port.tile_visible);
    app->close_panel();
    frame();
    EXPECT_TRUE(port.tile_visible);
    EXPECT_EQ(port.tile_paints, 5) << "closed look again";
    port.dock = DockFacts{{{0, 1020, 1920, 1080}, std::nullopt, 60}, DockEdge::bottom, false, 5};
    frame();
    EXPECT_TRUE(port.tile_visible);
    EXPECT_EQ(port.tile_paints, 5) << "back on the dock, the same size";
}

// A show signal at or after the start opens the panel pinned, with 20 ms of slack for
// file times that lag the clock; later changes toggle it.
TEST_F(BoxAppTest, ShowSignalOpensThenToggles) {
    struct Case {
        int64_t offset_ms;  // box_show's time against the process start
        bool opens;
    } cases[] = {{-5000, false}, {-30, false}, {-15, true}, {0, true}, {200, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset_ms);
        traces.clear();
        const int64_t start = unix_now_ms() - 60000;
        write_text(data / "box_show", "");
        set_mtime_unix_ms(data / "box_show", start + c.offset_ms);
        make(dad::OrganizerConfig::defaults(), start);
        frame();
        EXPECT_EQ(app->window.open, c.opens);
        EXPECT_EQ(app->window.pinned, c.opens);
        // The next touch: the first change seen opens, later ones toggle.
        set_mtime_unix_ms(data / "box_show", start + 1000);
        frame();
        EXPECT_EQ(app->window.open, !c.opens);
        set_mtime_unix_ms(data / "box_show", start + 2000);
        frame();
        EXPECT_EQ(app->window.open, c.opens);
        EXPECT_EQ(app->window.pinned, c.opens);
        traces.clear();
    }
}

TEST_F(BoxAppTest, ScaleFromTheDesktopAndTheSlotFactor) {
    struct Case {
        float dpi;
        std::optional<float> factor;
        float scale;
    } cases[] = {
        {96, std::nullopt, 1.0f}, {96, 1.25f, 1.25f}, {144, 1.25f, 1.5f},
        {72, std::nullopt, 1.0f}, {120, 2.0f, 1.25f}, {96, 0.5f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        port.dpi = c.dpi;
        port.ppp = 1.0f;
        port.ppp_set.clear();
        slot_factor = c.factor;
        make();
        frame();
        EXPECT_FLOAT_EQ(app->window.scale, c.scale);
        EXPECT_EQ(port.ppp_set.empty(), c.scale == 1.0f);
    }
    slot_factor.reset();
}

// The next frame comes after 45 ms near the tile, 200 ms otherwise and 400 ms with the
// organizer off; an open panel waits for its next timer.
TEST_F(BoxAppTest, FramePacing) {
    dad::OrganizerConfig click = dad::OrganizerConfig::defaults();
    click.open_mode = dad::OpenMode::click;
    make(click);
    struct Case {
        const char* what;
        float x, y;
        int pace;
    } cases[] = {
        {"far away", 300, 300, kPaceIdleMs},
        {"20 points right of the tile", kTileR + 20, 1060, kPaceNearMs},
        {"30 points right", kTileR + 30, 1060, kPaceIdleMs},
        {"24 points above, on the edge", 1650, kTileT - 24, kPaceNearMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        port.point_at(c.x, c.y);
        frame();
        EXPECT_EQ(last_pace(), c.pace);
    }
    app->open_panel(true);
    frame();
    EXPECT_GT(last_pace(), kPaceActiveMs);
    EXPECT_LE(last_pace(), kSlotReadMs);
    EXPECT_TRUE(port.hearing_input);
    port.hears_input = false;
    frame();
    EXPECT_EQ(last_pace(), kPaceActiveMs) << "what is not heard is polled";
    port.hears_input = true;
    app->close_panel();
    app->model.config().enabled = false;
    frame();
    EXPECT_EQ(last_pace(), kPaceNoTaskbarMs);
    EXPECT_FALSE(port.tile_visible);
}

// An open panel nobody touches asks for a frame only when a timer is due; the desktop's
// input and the workers wake the loop by themselves. Timers due within one active frame
// of the first are served by one frame.
TEST_F(BoxAppTest, OpenPanelWaitsForItsNextTimer) {
    make();
    constexpr int64_t now = 500000;
    struct Case {
        const char* what;
        std::function<void(BoxApp&)> set;
        int pace;
    } cases[] = {
        {"the slot file read", [](BoxApp&) {}, 400},
        {"the slot file heard unchanged: the heartbeat",
         [](BoxApp& a) {
             a.timers.slot_heard = true;
             a.timers.slot_news->store(false);
         },
         1000},
        {"the slot file heard changed",
         [](BoxApp& a) {
             a.timers.slot_heard = true;
             a.timers.slot_read_at = now - 100;
         },
         300},
        {"the heartbeat and the once-a-second block, together",
         [](BoxApp& a) { a.timers.slot_read_at = now + 700; }, 1000},
        {"the heartbeat, and the box file 10 ms later",
         [](BoxApp& a) {
             a.timers.slot_read_at = now + 700;
             a.timers.ui_saved_at = now + 10;
         },
         1010},
        {"a delayed save", [](BoxApp& a) { a.timers.save_requested_at = now - 100; }, 200},
        {"the close after the pointer left", [](BoxApp& a) { a.press.outside_since = now - 200; },
         120},
        {"a toast until it fades",
         [](BoxApp& a) {
             a.panel.toast = Toast{"已复制路径", now - 2000};
         },
         220},
        {"a fading toast",
         [](BoxApp& a) {
             a.panel.toast = Toast{"已复制路径", now - 2300};
         },
         kPaceActiveMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->timers.host_alive_at = app->timers.stamp_polled_at = app->timers.ui_saved_at = now;
        app->timers.slot_read_at = now;
        app->timers.slot_heard = false;
        app->timers.slot_news->store(true);
        app->window.geometry.reset();
        app->timers.save_requested_at.reset();
        app->press.outside_since.reset();
        app->panel.toast.reset();
        c.set(*app);
        if (app->timers.ui_saved_at != now)
            app->window.geometry = PanelGeometry{};
        EXPECT_EQ(open_panel_pace(app->timers, app->press, app->panel,
                                  app->window.geometry.has_value(), now),
                  c.pace);
    }
}

// The listing read of an opened panel comes from a worker: its end wakes the loop, and
// the frame then run takes it.
TEST_F(BoxAppTest, FinishedListingReadWakesTheLoop) {
    make();
    frame();
    app->open_panel(true);
    for (int i = 0; i < dgui_wait_steps() && port.wakes->load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(port.wakes->load(), 0);
    frame(0);
    EXPECT_FALSE(app->workers.listing.busy());
}

// The memory freed by a replaced listing or by icons decoded or dropped goes back to
// the system: a listing read that changed nothing and a second look at an unchanged icon
// cache trim nothing.
TEST_F(BoxAppTest, FreedMemoryIsTrimmedAfterNewListingsAndIcons) {
    make();
    int trims = 0;
    app->env.trim_memory = [&trims] { ++trims; };
    frame();
    frame(1000);
    EXPECT_EQ(trims, 0) << "nothing was freed";
    app->open_panel(true);
    settle_listing();
    EXPECT_EQ(trims, 1) << "the first read replaced the listing read at the start";
    app->close_panel();
    app->open_panel(true);
    settle_listing();
    EXPECT_EQ(trims, 1) << "the listing read again was the one shown";
    app->close_panel();
    struct Step {
        const char* what;
        std::function<void()> change;
        int trims;
    } steps[] = {
        {"an icon decoded", [&] { app->icons.cache["txt"] = 1; }, 2},
        {"nothing new", [] {}, 2},
        {"the cache emptied", [&] { app->icons.cache.clear(); }, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        frame(1000);
        EXPECT_EQ(trims, s.trims);
    }
}

TEST_F(BoxAppTest, DisabledOrganizerAsksForNoSlotAndHidesTheTile) {
    make();
    frame();
    EXPECT_TRUE(port.tile_visible);
    EXPECT_FALSE(fs::exists(data / "no_reserve"));
    app->model.config().enabled = false;
    frame();
    EXPECT_FALSE(port.tile_visible);
    EXPECT_EQ(dtest::read_text(data / "no_reserve"), "1");
    EXPECT_EQ(last_pace(), kPaceNoTaskbarMs);
    app->model.config().enabled = true;
    frame();
    EXPECT_TRUE(port.tile_visible);
    EXPECT_FALSE(fs::exists(data / "no_reserve"));
}

// The once-a-second block looks at the 1.2 s condition, so an open panel re-reads its
// listings about every 2 s; the heartbeat and box_ui.txt come once a second.
TEST_F(BoxAppTest, TimersWhileOpen) {
    make();
    frame();
    app->open_panel(true);
    std::vector<int64_t> reloads;
    int64_t last = app->listing.loaded_at;
    int heartbeats = 0;
    for (int i = 0; i < 60; ++i) {
        fs::remove(data / "box_host_alive");
        frame(100);
        settle_listing();  // each read is in before the clock moves on
        if (fs::exists(data / "box_host_alive"))
            ++heartbeats;
        if (app->listing.loaded_at != last) {
            reloads.push_back(app->listing.loaded_at - last);
            last = app->listing.loaded_at;
        }
    }
    EXPECT_EQ(reloads, (std::vector<int64_t>{2000, 2000, 2000}));
    EXPECT_EQ(heartbeats, 6);
    const std::string ui = dtest::read_text(data / "box_ui.txt");
    EXPECT_NE(ui.find("tile_x=1634\ntile_y=1040\n"), std::string::npos) << ui;
    EXPECT_GE(port.own_passes, 5);
}

// The panel follows the tile (centred, 8 points above); an auto-hidden dock that went
// away hides the tile while the panel is closed.
TEST_F(BoxAppTest, PanelPlacementAndDockAway) {
    make();
    frame();
    app->open_panel(false);
    port.point_at(1650, 1060);
    frame();
    ASSERT_FALSE(port.placed.empty());
    EXPECT_EQ(port.placed.back(), (dgui::IRect{1655 - 240, 1040 - 8 - 520, 480, 520}));
    EXPECT_EQ(port.panels_drawn, 1);
    port.at_point = WindowAtPoint{999, 4242, false};
    frame();
    EXPECT_EQ(port.raises, 1) << "another program's window over the panel's centre";
    app->close_panel();
    frame();
    EXPECT_EQ(port.parks, 1);
    port.dock->pixels.bar = {0, 1078, 1920, 1080};
    frame();
    EXPECT_FALSE(port.tile_visible);
    EXPECT_EQ(last_pace(), kPaceNoTaskbarMs);
}

}  // namespace
}  // namespace doz::box
