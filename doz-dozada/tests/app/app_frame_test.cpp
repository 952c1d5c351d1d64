// The island's frame steps over the fake port: placement, scale, parking, the expand and
// collapse paths (clicks, Escape, focus loss), the grip, drops, the redraw schedule and
// what wakes the loop between frames.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "../support/app_fixture.hpp"
#include "app/frame.hpp"

namespace doz::dozada::testing {
namespace {

using std::chrono::milliseconds;

// Builds an island with make(), moves the fake clocks by hand and runs one frame at a time, then
// reads what the fake port recorded: placements, parkings, focus commands and the delay asked for
// the next frame. Changes to config come before make(), so that the app starts with them, while
// changes to the port or the clocks may come between frames. port.forget() drops the earlier
// records when only the next frame's calls count, and settle() lets a running expansion or
// collapse finish. The two plain table tests call resize_panel and redraw_delay_ms without an app.
TEST_F(IslandApp, PlacesTheCapsuleOnceAndTheSettledPanelWithOneFocusCommand) {
    make();
    frame();
    ASSERT_EQ(port.placed.size(), 1u);
    // The capsule is 300 by 34 and centred, 8 below the top edge: (1920 - 300) / 2 = 810 is its
    // left side.
    EXPECT_EQ(port.placed[0], (dgui::IRect::from_edges(810, 8, 1110, 42)));
    advance(milliseconds(16));
    frame();
    EXPECT_EQ(port.placed.size(), 1u) << "an unchanged rectangle is not placed again";

    app->apply_capsule_clicks(true, false);
    EXPECT_TRUE(app->window.expanded);
    EXPECT_EQ(port.focus_commands, 1);
    settle();
    EXPECT_EQ(app->window.expand_t, 1.0f);
    // Centred again: (1920 - 388) / 2 = 766. The height of 470 is the panel's 436 plus the
    // capsule's 34.
    EXPECT_EQ(port.placed.back(), (dgui::IRect::from_edges(766, 8, 1154, 478)));
    const size_t placed = port.placed.size();
    Instant stamped = app->timers.last_interaction;
    // The clock moves before the repeated call, so that a fresh interaction stamp would differ
    // from the saved one.
    advance(milliseconds(16));
    app->set_expanded(true);
    frame();
    EXPECT_EQ(port.focus_commands, 1) << "expanding an expanded island sends no focus";
    EXPECT_EQ(app->timers.last_interaction, stamped);
    EXPECT_EQ(port.placed.size(), placed);
}

// The animation steps once per 16 ms of the clock, whatever the frame rate: frames that
// come sooner (input) take no step, late ones the steps they missed; each step places the
// window once, with its position and size together.
TEST_F(IslandApp, ExpandingTakesItsThirteenStepsTimeAtAnyFrameRate) {
    // At 4 ms some frames fall between two steps, at 16 ms each frame has one step, and at 40 ms a
    // frame has to catch up on two or three.
    for (int frame_ms : {4, 16, 40}) {
        make();
        frame();
        app->apply_capsule_clicks(true, false);
        port.placed.clear();
        const Instant start = t;
        std::vector<float> values;
        // The bound of 400 frames, 1.6 s even at 4 ms, makes an animation that never arrives fail
        // the check below instead of hanging the test.
        for (int i = 0; i < 400 && app->window.expand_t != 1.0f; ++i) {
            advance(milliseconds(frame_ms));
            frame();
            // Only changed values are kept, so a frame that took no step adds nothing and the
            // count can be compared with the number of steps.
            if (values.empty() || values.back() != app->window.expand_t)
                values.push_back(app->window.expand_t);
        }
        const auto took = std::chrono::duration_cast<milliseconds>(t - start).count();
        EXPECT_EQ(app->window.expand_t, 1.0f) << frame_ms;
        // 13 steps, the first in the first frame: 12 steps' time, up to a frame late.
        EXPECT_GE(took, 12 * 16) << frame_ms;
        // At 40 ms the last step falls in the sixth frame, at 240 ms, under the limit of 192 + 40
        // + 16 = 248. This needs the 8 ms left over after two steps to carry into the next frame;
        // with the remainder dropped it would take seven frames, 280 ms.
        EXPECT_LT(took, 12 * 16 + frame_ms + 16) << frame_ms;
        // At 40 ms several steps share a frame and their values in between are not seen, so only
        // the faster rates can show all 13.
        if (frame_ms <= 16) {
            EXPECT_EQ(values.size(), 13u) << frame_ms;
            EXPECT_LE(port.placed.size(), values.size()) << "one placement a step at most";
        }
        // This holds at 40 ms too: the first frame takes a single step, although two would fit in
        // its time.
        EXPECT_NEAR(values.front(), 0.32f, 1e-6f) << "the first step is the usual one";
    }
}

// The scale multiplies size and top gap alike: 300 x 1.5 = 450, 34 x 1.5 = 51 and 8 x 1.5 = 12.
// The port has to get the same scale, or the drawing would not match the window's size.
TEST_F(IslandApp, HighDpiWindowScalesGeometryAndDrawing) {
    port.desktop_scale = 1.5f;
    make();
    frame();
    EXPECT_EQ(app->window.scale, 1.5f);
    EXPECT_EQ(port.scale_now, 1.5f);
    ASSERT_FALSE(port.placed.empty());
    dgui::IRect r = port.placed.back();
    EXPECT_EQ(r.w, 450);
    EXPECT_EQ(r.h, 51);
    EXPECT_EQ(r.y, 12);
    EXPECT_NE(log_text().find("scale 1.5"), std::string::npos);
}

// The scale is settled even while the window id is 0. A placement skipped for want of a window
// must not be remembered as done, or the next frame would take the rectangle for unchanged and
// leave the window unplaced.
TEST_F(IslandApp, ScaleBelowOneCountsAsOneAndNoWindowSkipsPlacement) {
    port.desktop_scale = 0.75f;
    port.id = 0;
    make();
    frame();
    EXPECT_EQ(app->window.scale, 1.0f);
    EXPECT_TRUE(port.placed.empty());
    port.id = 77;
    frame();
    ASSERT_EQ(port.placed.size(), 1u);
    EXPECT_EQ(port.placed[0], (dgui::IRect::from_edges(810, 8, 1110, 42)));
}

TEST_F(IslandApp, ParkedWindowKeepsItsHomeMonitorAndReturnsCollapsed) {
    make();
    frame();
    app->window.parked = true;
    // The port now reports a monitor starting at x = 5000. A parked frame must not adopt it:
    // monitor_rect is checked below to be still the 1920 by 1080 one.
    port.monitor_info = MonitorInfo{dgui::IRect::from_edges(5000, 0, 6280, 1024),
                                    dgui::IRect::from_edges(5000, 0, 6280, 1024), 96};
    port.forget();
    FramePlan p = frame();
    EXPECT_FALSE(p.draw);
    ASSERT_EQ(port.parked.size(), 1u);
    // The parking place has the expanded size, 388 by 470, although the island is collapsed at
    // this point.
    EXPECT_EQ(port.parked[0],
              (dgui::IRect::from_edges(-32000, -32000, -32000 + 388, -32000 + 470)));
    EXPECT_EQ(port.last_delay(), kParkedFrameMs);
    EXPECT_EQ(app->window.monitor_rect, (dgui::IRect{0, 0, 1920, 1080}));
    frame();
    EXPECT_EQ(port.parked.size(), 1u) << "a parked window is not parked again";

    // Expanding while parked shows nothing; un-parked it comes back expanded.
    app->set_expanded(true);
    // The wish to expand is kept in window.expanded while expand_t stays at 0; the animation runs
    // only after the window is un-parked.
    frame();
    EXPECT_TRUE(port.placed.empty());
    EXPECT_EQ(app->window.expand_t, 0.0f);
    app->window.parked = false;
    port.monitor_info = MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96};
    settle();
    EXPECT_EQ(port.placed.back(), (dgui::IRect::from_edges(766, 8, 1154, 478)));
}

// The first argument is a click on the capsule, the second one on the close button. What a capsule
// click does depends on expand_t, not on the expanded flag alone.
TEST_F(IslandApp, CapsuleClicksToggleOnlyWhileMostlyCollapsedAndCloseCollapses) {
    make();
    frame();
    app->window.parked = true;
    app->apply_capsule_clicks(true, false);
    EXPECT_TRUE(app->window.expanded);
    EXPECT_FALSE(app->window.parked) << "a click un-parks";
    settle();
    app->apply_capsule_clicks(true, false);
    EXPECT_TRUE(app->window.expanded) << "the header of an expanded panel does not toggle";
    // Both clicks come in one call: the capsule's is ignored because expand_t is 1, and the close
    // still takes effect.
    app->apply_capsule_clicks(true, true);
    EXPECT_FALSE(app->window.expanded);
    settle();
    app->apply_capsule_clicks(true, false);
    EXPECT_TRUE(app->window.expanded) << "collapsing back below half, the capsule toggles again";
    // No frame has run since the click before, so expand_t has not moved from its collapsed value
    // and this click reverses that one.
    app->apply_capsule_clicks(true, false);
    EXPECT_FALSE(app->window.expanded);
}

TEST_F(IslandApp, EscapeCollapsesAndSavesAtOnce) {
    make();
    app->set_expanded(true);
    settle();
    add_task("buy milk");
    app->window.tab = PanelTab::Perf;
    frame({}, escape_pressed());
    EXPECT_FALSE(app->window.expanded);
    EXPECT_NE(read_all(app->stored.tasks.path).find("buy milk"), std::string::npos);
    EXPECT_NE(read_all(toml()).find("perf"), std::string::npos);
    // Writing at once does not cancel the deferred save: it is still due although both files are
    // already on disk.
    EXPECT_TRUE(app->save_due_at());
    EXPECT_TRUE(port.asked_redraw_at_once());
}

// The time without focus counts from the first frame that sees the loss, not from the last frame
// with focus, and collapses the panel at 260 ms, not at 259.
TEST_F(IslandApp, FocusLostFor260MillisecondsCollapses) {
    make();
    app->set_expanded(true);
    settle();
    port.focus_state = FocusReport::unfocused;
    frame();
    advance(milliseconds(259));
    frame();
    EXPECT_TRUE(app->window.expanded);
    // Focus back resets the spell.
    port.focus_state = FocusReport::focused;
    advance(milliseconds(1));
    frame();
    port.focus_state = FocusReport::unfocused;
    // The loss is first seen 100 ms after the focused frame. The next frame is then 200 ms into
    // the new spell and keeps the panel open, though 300 ms have passed since focus was last seen;
    // 60 ms more make 260.
    advance(milliseconds(100));
    frame();
    advance(milliseconds(200));
    frame();
    EXPECT_TRUE(app->window.expanded);
    advance(milliseconds(60));
    frame();
    EXPECT_FALSE(app->window.expanded);

    // No report (unmapped) never collapses.
    app->set_expanded(true);
    port.focus_state = FocusReport::none;
    // Five frames 300 ms apart make 1.5 s, several times the limit, so a missing report cannot be
    // counted as a loss of focus.
    for (int i = 0; i < 5; ++i) {
        advance(milliseconds(300));
        frame();
    }
    EXPECT_TRUE(app->window.expanded);
}

// One call moves each side by at most 60, then keeps the width within 320 to 720 and the height
// within 260 to 900. So 388 + 500 gives 448 by the step limit, while 700 + 30 gives 720 by the
// size limit. The two axes are bounded separately.
TEST(IslandGrip, StepAndSizeAreBounded) {
    struct Case {
        dgui::Vec2 size, delta, want;
    } cases[] = {
        {{388, 436}, {500, 500}, {448, 496}}, {{388, 436}, {-500, -10}, {328, 426}},
        {{700, 890}, {30, 30}, {720, 900}},   {{330, 270}, {-30, -30}, {320, 260}},
        {{388, 436}, {0, 0}, {388, 436}},
    };
    for (const Case& c : cases) {
        dgui::Vec2 got = resize_panel(c.size, c.delta);
        EXPECT_EQ(got, c.want) << c.size.x << "x" << c.size.y << " by " << c.delta.x << ","
                               << c.delta.y;
    }
}

TEST_F(IslandApp, GripResizesOnlyWhenFullyExpandedAndSavesWhenReleased) {
    make();
    frame();
    EXPECT_TRUE(frame().draw);
    // Collapsed: a hover shows the pointer but a drag changes nothing.
    EXPECT_TRUE(app->end_frame(grip(true, false)));
    EXPECT_FALSE(app->end_frame(grip(false, true, {10, 10})));
    EXPECT_EQ(app->stored.config.ui.panel_width, 388.0f);

    app->set_expanded(true);
    settle();
    // The width is held to one step, 388 + 60 = 448, while the height takes its whole change, 436
    // + 20 = 456.
    EXPECT_TRUE(app->end_frame(grip(true, true, {500, 20})));
    EXPECT_EQ(app->stored.config.ui.panel_width, 448.0f);
    EXPECT_EQ(app->stored.config.ui.panel_height, 456.0f);
    advance(milliseconds(16));
    frame();
    EXPECT_EQ(port.placed.back().w, 448);
    // Dragging changes only the settings in memory; the file is written when the grip is released,
    // not on every frame of the drag.
    EXPECT_FALSE(std::filesystem::exists(toml()));
    app->end_frame(grip(false, false, {}, true));
    EXPECT_EQ(DozadaConfig::load_from(toml()).ui.panel_width, 448.0f);
}

TEST_F(IslandApp, DropStartsOneJobWithTheLocalPathsAndHoverTints) {
    make();
    frame();
    port.drag_over = true;
    // Clears the first frame's requests, so that the redraw asked for below can only come from the
    // hover.
    port.forget();
    frame();
    EXPECT_TRUE(app->window.hovering_files);
    EXPECT_TRUE(port.asked_redraw_at_once());
    EXPECT_TRUE(organize_calls.empty()) << "hovering alone starts nothing";

    port.drag_over = false;
    // Of the four entries the empty one and the web address are left out, and the path with a
    // space stays whole. The remaining two go into one job, not one job each.
    frame({"/home/u/a.txt", "", "https://example.com/x", "/home/u/b c.pdf"});
    EXPECT_FALSE(app->window.hovering_files);
    ASSERT_EQ(organize_calls.size(), 1u);
    EXPECT_EQ(organize_calls[0].paths,
              (std::vector<std::filesystem::path>{"/home/u/a.txt", "/home/u/b c.pdf"}));
    EXPECT_FALSE(organize_calls[0].from_clipboard);
    ASSERT_TRUE(app->status.text);
    EXPECT_EQ(*app->status.text, "正在收纳…");

    frame({"", "relative/name"});
    EXPECT_EQ(organize_calls.size(), 1u) << "no local path, no job";
}

// Only the change from outside to inside stamps the interaction time. If a resting pointer stamped
// it too, a panel under it would not reach its automatic collapse.
TEST_F(IslandApp, PointerEnteringCountsAsInteraction) {
    make();
    frame();
    Instant before = app->timers.last_interaction;
    advance(milliseconds(500));
    frame({}, pointer_in());
    EXPECT_EQ(app->timers.last_interaction, t);
    advance(milliseconds(500));
    frame({}, pointer_in());
    EXPECT_EQ(app->timers.last_interaction, t - milliseconds(500)) << "staying inside is no entry";
    EXPECT_NE(before, app->timers.last_interaction);
}

TEST(IslandRedraw, DelayOfTheFrameEnd) {
    struct Case {
        RedrawState s;
        int want;
    } cases[] = {
        // Idle: the next minute, or the next second when one is shown or decides.
        {{.local_millisecond = 900, .local_second = 0}, 59100},
        {{.local_millisecond = 0, .local_second = 59}, 1000},
        {{.local_millisecond = 900, .each_second = true}, 100},
        {{.local_millisecond = 0, .each_second = true}, 1000},
        {{.local_millisecond = 990, .each_second = true}, 16},
        // A timer due sooner wins; one due now runs the next frame at once.
        {{.local_millisecond = 500, .timer_ms = 300}, 300},
        {{.local_millisecond = 500, .each_second = true, .timer_ms = 700}, 500},
        {{.timer_ms = 0}, 1},
        // Animations.
        {{.expanded = true, .expand_t = 0.5f}, 16},
        {{.expanded = true, .expand_t = 1.0f, .local_millisecond = 500, .each_second = true}, 500},
        {{.expanded = true, .expand_t = 0.9995f, .banner_or_pulse = true, .each_second = true},
         120},
        {{.expand_t = 0.3f, .banner_or_pulse = true}, 16},
        {{.banner_or_pulse = true, .local_millisecond = 990}, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redraw_delay_ms(c.s), c.want)
            << c.s.expanded << " " << c.s.expand_t << " " << c.s.banner_or_pulse << " "
            << c.s.local_second << "." << c.s.local_millisecond << " " << c.s.each_second << " "
            << c.s.timer_ms.value_or(-1);
}

TEST_F(IslandApp, FrameEndsWithTheScheduleOfItsState) {
    // With the full-screen check left on, its shorter delay would hide the theme poll's 3 s, which
    // this test measures.
    config.behavior.hide_fullscreen = false;
    make();
    frame();
    // Only the wall clock moves here, while advance() moves both clocks. The theme poll runs on
    // the other clock, so it is still a full 3000 ms away and comes before the next minute, 59100
    // ms away.
    wall += milliseconds(900);
    frame();
    EXPECT_EQ(port.last_delay(), 3000) << "the theme poll, 3 s after the first frame";
    app->set_expanded(true);
    advance(milliseconds(16));
    frame();
    EXPECT_EQ(port.last_delay(), 16);
    settle();
    EXPECT_GT(port.last_delay(), 16);
    EXPECT_LE(port.last_delay(), 3000) << "the theme poll at the latest";
    app->collapse();
    advance(milliseconds(16));
    frame();
    EXPECT_EQ(port.last_delay(), 16);
    settle();
    // Set after settling, because the 16 ms of a running animation would win over the pulse's 50.
    app->live.pulse_started_at = t;
    advance(milliseconds(16));
    frame();
    EXPECT_EQ(port.last_delay(), 50);
}

// With nothing animating, a frame asks for the next one only when something it shows or
// decides can change: the clock, a timer of the tick, a reminder, the status, a card.
TEST_F(IslandApp, IdleFrameAsksForTheNextMomentSomethingChanges) {
    struct Case {
        const char* what;
        std::function<void()> set;
        int want;  // asked at 12:00:00.500, the first tick's timers started at 12:00:00.000
    } cases[] = {
        {"the full-screen check", [] {}, 200},
        {"the theme poll", [this] { config.behavior.hide_fullscreen = false; }, 2500},
        {"a reminder at 12:00:02",
         [this] {
             config.behavior.hide_fullscreen = false;
             // The time is in seconds since midnight. From 12:00:00.500 to 12:00:02 are 1500 ms,
             // sooner than the theme poll's 2500.
             reminder_at = 12 * 3600 + 2;
         },
         1500},
        {"the clock's seconds",
         [this] {
             // Here and in the other cases the full-screen check is switched off because its 200
             // ms would win over the delay under test.
             config.behavior.hide_fullscreen = false;
             config.clock.show_seconds = true;
         },
         500},
        {"the status line",
         [this] {
             config.behavior.hide_fullscreen = false;
             with_status = true;
         },
         500},
        {"the open panel's messages and their ages",
         [this] {
             config.behavior.hide_fullscreen = false;
             config.ui.last_tab = "inbox";
             open = true;
         },
         500},
        {"the open panel's tasks without times",
         [this] {
             // Tasks without times change nothing by themselves, so the open panel adds no moment
             // of its own and the theme poll remains: 3000 - 500 = 2500.
             config.behavior.hide_fullscreen = false;
             open = true;
         },
         2500},
        {"the watch gone: the show signal's own timer",
         [this] {
             config.behavior.hide_fullscreen = false;
             hearing = false;
         },
         220},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        config = enabled_config();
        hearing = true;
        reminder_at.reset();
        with_status = open = false;
        t = Instant(std::chrono::hours(100));
        wall = noon();
        // Runs after the defaults are restored, so no case inherits from the one before, and ahead
        // of make(), so the app starts with the case's settings.
        c.set();
        app.reset();
        make();
        if (reminder_at) {
            add_task("stand up");
            app->stored.tasks.file.tasks.back().at = *reminder_at;
        }
        // Sets both fields directly instead of animating: with expand_t short of 1 the frame would
        // ask for 16 ms and hide the delay under test.
        if (open) {
            app->window.expanded = true;
            app->window.expand_t = 1.0f;
        }
        frame();
        if (with_status)
            app->status.set("已收纳 3 个", t);
        port.forget();
        advance(milliseconds(500));
        frame();
        EXPECT_FALSE(port.asked_redraw_at_once());
        EXPECT_EQ(port.last_delay(), c.want);
    }
}

// Results of the workers, new gauges and a heard show signal wake the loop from their
// threads; the frame that runs then asks for the tick that takes them.
TEST_F(IslandApp, WorkerResultsAndHeardFilesWakeTheLoop) {
    config.behavior.hide_fullscreen = false;
    make();
    ASSERT_EQ(watched, (std::vector<std::string>{"dozada_show", "dozada.toml"}));
    frame();
    advance(milliseconds(300));
    frame();  // the tick's first half ran now
    EXPECT_EQ(port.wakes->load(), 0);
    // The poll's 3000 ms less the 300 already gone.
    EXPECT_EQ(port.last_delay(), 2700) << "nothing to wait for but the theme poll";

    // A card pushed from the API's thread.
    ASSERT_TRUE(api_tx);
    PushCard card;
    card.id = "build";
    card.title = "构建";
    card.ttl_secs = 600;
    // Stamped from the fake wall clock, so that the card's 600 seconds are counted on the clock
    // the app runs on.
    card.created_at =
        uint64_t(std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count());
    // The join makes the send complete before the wake count is read, so the check needs no
    // waiting.
    std::thread([tx = *api_tx, card]() mutable { tx.send(ApiPush{std::move(card)}); }).join();
    EXPECT_EQ(port.wakes->load(), 1);
    advance(milliseconds(50));
    port.forget();
    frame();
    // The last drain ran at 300 ms and it is now 350, so 200 - 50 = 150 remain. Waking the loop
    // does not shorten this gate.
    EXPECT_EQ(port.last_delay(), 150) << "the drains run 200 ms after the last";
    advance(milliseconds(150));
    frame();
    ASSERT_EQ(app->live.push_cards.size(), 1u);
    app->live.pulse_started_at.reset();  // the new card's pulse keeps its own pace

    // A new sample of the gauges.
    app->perf.metrics->store(MetricsSnapshot{});
    EXPECT_EQ(port.wakes->load(), 2);

    // The show signal written by a second start: heard, then read by its timer.
    write_file(data() / "dozada_show", "99999999999999");
    ASSERT_TRUE(files_changed);
    files_changed();
    EXPECT_EQ(port.wakes->load(), 3);
    advance(milliseconds(10));
    frame();
    // The drains last ran at 500 ms and it is now 510, which leaves 190. The signal is read at 700
    // and opens the panel.
    EXPECT_EQ(port.last_delay(), 190);
    advance(milliseconds(190));
    frame();
    EXPECT_TRUE(app->window.expanded);
}

}  // namespace
}  // namespace doz::dozada::testing
