// The periodic tick over the fake port: its gates, the show signal, settings reloads, the
// deferred save, the status expiry, auto-collapse and the trim after each collapse.

#include <gtest/gtest.h>

#include "../support/app_fixture.hpp"
#include "app/island_passes.hpp"
#include "app/record_saves.hpp"

namespace doz::dozada::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Drives the periodic work by moving the fake clock and calling app->tick() directly, or through
// frame() where the animation matters, then checks the app's state, the files on disk and the
// port's records. The tick does nothing until a gate has passed: 200 ms for the show signal, 0.9 s
// for the settings file and the deferred save, 3 s for the desktop's theme. The tests therefore
// stop just short of a gate and then step over it. Settings changes go through the file, as in
// use, and not through the app's fields. The parse table needs no app.
TEST(IslandShowSignal, ParseTable) {
    struct Case {
        const char* text;
        std::optional<uint64_t> want;
    } cases[] = {
        {"1700000000000", 1700000000000ull},
        {"  1700000000000\n", 1700000000000ull},
        {"+42", 42},
        {"18446744073709551615", 18446744073709551615ull},
        {"-42", std::nullopt},
        {"42a", std::nullopt},
        {"", std::nullopt},
        {" \n", std::nullopt},
        {"+", std::nullopt},
        {"4 2", std::nullopt},
        {"184467440737095516160", std::nullopt},  // 21 digits
        {"18446744073709551616", std::nullopt},   // one past the largest
    };
    // Blanks around the number and one leading plus are accepted; a sign alone, a minus or
    // anything between or after the digits is not. A number past the largest 64-bit value has to
    // be refused, since 18446744073709551616 would wrap to 0.
    for (const Case& c : cases)
        EXPECT_EQ(parse_show_signal(c.text), c.want) << '"' << c.text << '"';
}

// A signal counts only if its number is larger than the last one taken. It is then deleted, while
// an ignored file is left where it is.
TEST_F(IslandApp, ShowSignalTogglesOncePerNewerNumberAndIsConsumed) {
    make();
    const auto signal = data() / "dozada_show";
    write_file(signal, "1700000000000");
    advance(milliseconds(100));
    app->tick();
    EXPECT_FALSE(app->window.expanded) << "inside the 200 ms gate";
    EXPECT_TRUE(std::filesystem::exists(signal));
    // 100 + 130 = 230 ms since the start, past the gate.
    advance(milliseconds(130));
    app->tick();
    EXPECT_TRUE(app->window.expanded);
    EXPECT_EQ(port.focus_commands, 1);
    EXPECT_FALSE(std::filesystem::exists(signal));

    // The same number again changes nothing and stays on disk.
    write_file(signal, "1700000000000");
    // Waits well past the gate, so that it is the repeated number and not the gate that keeps the
    // panel from toggling.
    advance(milliseconds(300));
    app->tick();
    EXPECT_TRUE(app->window.expanded);
    EXPECT_TRUE(std::filesystem::exists(signal));
    // Junk is ignored and stays too.
    write_file(signal, "soon");
    advance(milliseconds(300));
    app->tick();
    EXPECT_TRUE(app->window.expanded);
    EXPECT_TRUE(std::filesystem::exists(signal));

    // One more than the last number is enough, and since the panel is open the toggle closes it.
    write_file(signal, "1700000000001");
    advance(milliseconds(300));
    app->tick();
    EXPECT_FALSE(app->window.expanded);
    EXPECT_FALSE(std::filesystem::exists(signal));
}

TEST_F(IslandApp, SettingsReloadRestartsOnlyWhatChanged) {
    struct Case {
        const char* name;
        void (*change)(DozadaConfig&);
        // The starts expected after the reload. Switching a worker off still goes through its
        // start function, which is why api off lists a start; the worker itself is then checked to
        // be absent.
        std::vector<std::string> starts;
        bool dark;
    } cases[] = {
        {"theme alone", [](DozadaConfig& c) { c.ui.theme = "dark"; }, {}, true},
        {"port alone", [](DozadaConfig& c) { c.api.port = 9900; }, {"api:9900"}, false},
        {"api off", [](DozadaConfig& c) { c.api.enabled = false; }, {"api:9841"}, false},
        {"keep", [](DozadaConfig& c) { c.inbox.keep = 5; }, {"inbox"}, false},
        {"mail user", [](DozadaConfig& c) { c.mail.user = "me@example.com"; }, {"inbox"}, false},
        {"media off", [](DozadaConfig& c) { c.media.enabled = false; }, {"media:false"}, false},
        {"clock only", [](DozadaConfig& c) { c.clock.show_seconds = true; }, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config = enabled_config();
        config.ui.theme = "light";
        starts.clear();
        make();
        // Drops the starts made by make(), leaving only those the reload causes.
        starts.clear();
        DozadaConfig next = config.clone();
        c.change(next);
        write_config(next);
        advance(milliseconds(900));
        app->tick();
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(app->window.palette.light, !c.dark);
        EXPECT_EQ(app->stored.config, next);
        EXPECT_EQ(port.closes, 0);
        if (!next.api.enabled) {
            EXPECT_FALSE(app->workers.api);
        }
        if (!next.media.enabled) {
            EXPECT_FALSE(app->workers.media);
        }
        // The same file again is no change.
        starts.clear();
        // Past the gate again, so the file is looked at once more; with the settings unchanged no
        // worker may be restarted.
        advance(milliseconds(900));
        app->tick();
        EXPECT_TRUE(starts.empty());
    }
}

// The new limit applies to messages already held, not just to later ones. The list is newest
// first, so of m0 to m11 the five kept are m11 down to m7.
TEST_F(IslandApp, KeepingFewerMessagesDropsTheOldest) {
    make();
    for (int i = 0; i < 12; ++i)
        inbox_add(app->messages.inbox, InboxSource::wechat, "", fmt::format("m{}", i), "",
                  fmt::format("k{}", i));
    DozadaConfig next = config.clone();
    next.inbox.keep = 5;
    write_config(next);
    advance(milliseconds(900));
    app->tick();
    EXPECT_EQ(app->messages.inbox.capacity, 5u);
    ASSERT_EQ(app->messages.inbox.messages.size(), 5u);
    EXPECT_EQ(app->messages.inbox.messages.front().title, "m11");
    EXPECT_EQ(app->messages.inbox.messages.back().title, "m7");
}

TEST_F(IslandApp, SamplingIntervalFollowsTheSettings) {
    make();
    // An interval of 0 is raised to one second; the others are just turned into milliseconds. Each
    // round starts from the settings the last reload put in force.
    for (auto [secs, ms] : {std::pair<uint64_t, uint64_t>{3, 3000}, {0, 1000}, {10, 10000}}) {
        DozadaConfig next = app->stored.config.clone();
        next.metrics.interval_secs = secs;
        write_config(next);
        advance(milliseconds(900));
        app->tick();
        EXPECT_EQ(app->perf.metrics->interval_ms(), ms) << secs;
    }
}

// A missing settings file is treated like enabled = false. The records are saved before the island
// goes, so the task added here has to be on disk after the close is asked for.
TEST_F(IslandApp, SwitchedOffOrMissingSettingsCloseTheIsland) {
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "file removed" : "enabled = false");
        write_config(config);
        make();
        add_task("keep me");
        if (remove) {
            std::filesystem::remove(toml());
        } else {
            DozadaConfig off = config.clone();
            off.enabled = false;
            write_config(off);
        }
        port.closes = 0;
        advance(milliseconds(700));
        app->tick();
        EXPECT_EQ(port.closes, 0) << "the settings are looked at every 0.9 s";
        advance(milliseconds(200));
        app->tick();
        EXPECT_EQ(port.closes, 1);
        EXPECT_TRUE(app->stored.config.enabled) << "the settings in force stay";
        EXPECT_NE(read_all(app->stored.tasks.path).find("keep me"), std::string::npos);
        EXPECT_NE(log_text().find("disabled by config; closing"), std::string::npos);
        // Without this the second round would find the first round's task on disk and pass even if
        // nothing had been saved.
        std::filesystem::remove(app->stored.tasks.path);
    }
}

TEST_F(IslandApp, DeferredSaveWaitsNineTenthsOfASecond) {
    make();
    app->tick();
    add_task("later");
    mark_save_due(app->stored, app->timers, t);
    // 800 ms is short of the 0.9 s wait; the next 200 ms make it 1000 and the save runs.
    advance(milliseconds(800));
    app->tick();
    EXPECT_FALSE(std::filesystem::exists(app->stored.tasks.path));
    EXPECT_TRUE(app->save_due_at());
    advance(milliseconds(200));
    app->tick();
    EXPECT_NE(read_all(app->stored.tasks.path).find("later"), std::string::npos);
    EXPECT_FALSE(app->save_due_at());
}

// Copies less than 0.9 s apart keep postponing the deferred save; what is on disk when the
// island is killed 6 s into such a stream must still hold the first of them.
TEST_F(IslandApp, AStreamOfCopiesIsSavedAtLeastEveryFiveSeconds) {
    make();
    app->tick();
    const auto start = t;
    int copies = 0;
    // A copy comes every 4 x 200 = 800 ms, so the 0.9 s wait starts over each time before it ends.
    // The limit of 5 s from the first unsaved copy has to force the write, at the tick at 5.0 s,
    // when copies 0 to 6 are in.
    while (t - start < seconds(6)) {
        ASSERT_TRUE(app->workers.clip_intake.apply(app->stored,
                                                   ClipText{fmt::format("copy {}", copies++)}, {}));
        island_clips_added({app->stored, app->timers, app->status, port}, t);
        for (int i = 0; i < 4; ++i) {
            advance(milliseconds(200));
            app->tick();
        }
        // The last round checked here ends at 4.8 s. A file before that would mean the copies did
        // not postpone the save and the limit was not what wrote it.
        if (t - start <= milliseconds(4800)) {
            EXPECT_FALSE(std::filesystem::exists(app->stored.clips.path)) << "saved before 5 s";
        }
    }
    // Killed here: nothing more is written.
    const std::string kept = read_all(app->stored.clips.path);
    EXPECT_NE(kept.find("\"copy 0\""), std::string::npos) << kept;
    EXPECT_NE(kept.find("\"copy 5\""), std::string::npos) << kept;
}

// Two conditions must meet: the wall clock has entered a new second, and the age cut to whole
// seconds is at least 5. At 12:00:05.000 the age of 4.9 s counts as 4; at 12:00:05.900 it counts
// as 5 but the second is not new; at 12:00:06.000 both hold.
TEST_F(IslandApp, StatusExpiresFiveWholeSecondsOldOnAFreshSecond) {
    make();
    app->tick();
    advance(milliseconds(100));
    app->status.set("已收纳 3 个", t);  // at 12:00:00.100
    port.forget();
    advance(milliseconds(100));
    app->tick();
    EXPECT_FALSE(port.asked_redraw_at_once()) << "the once-a-second pass waits for a new second";
    advance(milliseconds(4800));  // 12:00:05.000, 4.9 s old
    app->tick();
    EXPECT_TRUE(app->status.text);
    EXPECT_TRUE(port.asked_redraw_at_once());
    advance(milliseconds(900));  // 12:00:05.900, 5.8 s old, same second
    app->tick();
    EXPECT_TRUE(app->status.text);
    port.forget();
    advance(milliseconds(100));  // 12:00:06.000
    app->tick();
    EXPECT_FALSE(app->status.text);
    EXPECT_TRUE(port.asked_redraw_at_once());
}

TEST_F(IslandApp, AutoCollapseAfterWholeSecondsSinceTheLastInteraction) {
    config.behavior.auto_collapse_secs = 10;
    make();
    app->set_expanded(true);
    add_task("saved on collapse");
    // 9999 ms count as 9 whole seconds, one short of the limit. The single millisecond after it
    // makes 10.
    advance(milliseconds(9999));
    app->tick();
    EXPECT_TRUE(app->window.expanded);
    advance(milliseconds(1));
    app->tick();
    EXPECT_FALSE(app->window.expanded);
    EXPECT_NE(read_all(app->stored.tasks.path).find("saved on collapse"), std::string::npos);

    config.behavior.auto_collapse_secs = 0;
    make();
    app->set_expanded(true);
    advance(seconds(3600));
    app->tick();
    EXPECT_TRUE(app->window.expanded) << "0 keeps the panel open";
}

// A trim is owed at the start, after each collapse and after each font swap, and is paid by a
// frame with the panel collapsed. Debts that meet are paid by one trim.
TEST_F(IslandApp, TrimsOnceAfterEachCollapse) {
    make();
    frame();
    EXPECT_EQ(trims, 1);
    // These frames cover 1.25 s of idling, to show that the trim is not repeated on a timer.
    for (int i = 0; i < 5; ++i) {
        advance(milliseconds(250));
        frame();
    }
    EXPECT_EQ(trims, 1);
    app->set_expanded(true);
    settle();
    EXPECT_EQ(trims, 1) << "never while expanded";
    app->collapse();
    // One animation step into the collapse, the panel is still mostly open and the trim has to
    // wait.
    advance(milliseconds(16));
    frame();
    EXPECT_EQ(trims, 1) << "not before the collapse has nearly finished";
    settle();
    EXPECT_EQ(trims, 2);
    // The full font bake taken over leaves the start's atlas free: once more, when collapsed.
    port.fonts_swapped = 1;
    // The swap is noticed by the changed count, so the second frame with the same count does not
    // trim again.
    frame();
    EXPECT_EQ(trims, 3);
    frame();
    EXPECT_EQ(trims, 3);
    port.fonts_swapped = 2;
    app->set_expanded(true);
    settle();
    EXPECT_EQ(trims, 3) << "never while expanded";
    // The swap seen while expanded is not forgotten: it waits for this collapse, and the count
    // rises by one, not two.
    app->collapse();
    settle();
    EXPECT_EQ(trims, 4) << "the collapse and the swap share one trim";
}

TEST_F(IslandApp, ThemeFollowsTheDesktopEveryThreeSeconds) {
    config.ui.theme = "system";
    make();
    EXPECT_TRUE(app->window.palette.light);
    // This first tick starts the poll's 3 s. The desktop turns dark just after it, so the change
    // goes unseen at 2900 ms and is taken at 3000.
    app->tick();
    dark = true;
    advance(milliseconds(2900));
    app->tick();
    EXPECT_TRUE(app->window.palette.light);
    advance(milliseconds(100));
    app->tick();
    EXPECT_FALSE(app->window.palette.light);
}

}  // namespace
}  // namespace doz::dozada::testing
