// The island's tick passes at their sizes: a reminder pass over 2,000 tasks, a 200,000-
// character clipboard text with the default exclude patterns, a 3840 x 2160 screenshot
// (hash, PNG, file), and one period of the window guard (re-check and z-order walk)
// against the in-memory desktop and against a private Xvfb with ten client windows.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ddesk/desktop_windows.hpp"
#include "dtest/desktop_windows_fake.hpp"
#include "dtest/xsession.hpp"
#include "passes/clip_intake.hpp"
#include "passes/reminders.hpp"
#include "passes/zorder_guard.hpp"

using namespace doz::dozada;
namespace fs = std::filesystem;

namespace {

// The process id keeps runs at the same time apart and `name` keeps the benchmarks of one run
// apart. Creating the nested folder creates its parent too. The caller owns the tree and removes
// it at its end.
fs::path bench_dir(const char* name) {
    fs::path dir = fs::temp_directory_path() /
                   (std::string("doz-island-bench-") + name + "-" + std::to_string(getpid()));
    fs::create_directories(dir / "dozada_clipboard");
    return dir;
}

// Every task is today's and timed, its slot already handled: the steady state of a day.
void BM_ReminderPass2000Tasks(benchmark::State& state) {
    DozadaState s;
    s.config.tasks.dispatch_due = false;
    std::string today = "2025-03-07";
    for (int i = 0; i < 2000; ++i) {
        Task t;
        t.id = uint64_t(i + 1);
        t.title = "task " + std::to_string(i);
        t.day = today;
        // Times run from 08:00 to 08:59, so every one is past at the 10:00 used below: i = 125
        // gives 28800 + 5 * 60 = 29100, or 08:05.
        t.at = uint32_t(8 * 3600 + (i % 60) * 60);
        if (i % 3 == 0) {
            t.every = 30;
            t.until = 18 * 3600;
        }
        s.tasks.file.tasks.push_back(std::move(t));
    }
    uint32_t clock_second = 0;
    bool deferred = false;
    std::optional<Instant> last_dispatch_at;
    std::optional<doz::Receiver<DispatchOutcome>> dispatch_rx;
    std::deque<std::string> dispatch_queue;
    ReminderFields f{today, clock_second, deferred, last_dispatch_at, dispatch_rx, dispatch_queue};
    ReminderDeps deps;
    LocalTime local{.year = 2025, .month = 3, .day = 7, .hour = 10, .minute = 0, .second = 0};
    // Runs ahead of the timed loop so that the first handling of 2,000 tasks stays out of the
    // figure. The loop then reuses the same `f` and `s`.
    run_reminder_pass(f, s, local, Instant{}, deps);  // marks every slot once
    int second = 0;
    for (auto _ : state) {
        // Alternates 1, 0, 1, 0, so it differs from the call before, the first one included. The
        // minute stays at 10:00, so the clock never moves on to a later slot.
        local.second = (++second) % 2;  // a new second each call
        benchmark::DoNotOptimize(run_reminder_pass(f, s, local, Instant{}, deps));
    }
}
BENCHMARK(BM_ReminderPass2000Tasks)->Unit(benchmark::kMicrosecond);

void BM_Capture200kChars(benchmark::State& state) {
    fs::path dir = bench_dir("text");
    DozadaState s;
    s.config.clipboard.max_text_chars = 200000;
    s.clips.image_dir = dir / "dozada_clipboard";
    ClipIntake intake(IntakeDeps{.api_token = [] { return std::optional<std::string>("tok"); },
                                 .sequence_number = [] { return 1u; },
                                 .unix_now = [] { return uint64_t(1'700'000'000); }});
    std::string text;
    while (text.size() < 200000)
        text += "The quick brown fox jumps over the lazy dog; 敏捷的狐狸 pass word = none. ";
    // Counted in bytes, so the text stays within max_text_chars whether that limit counts bytes or
    // characters.
    text.resize(200000);
    const std::optional<std::string> token = "tok-not-in-the-text";
    uint64_t n = 0;
    for (auto _ : state) {
        // The intake consumes its text, so each iteration needs its own copy. That copy is part of
        // the measured time.
        std::string t = text;
        t[0] = char('A' + (n++ % 26));  // a new text each time, not a repeat
        // `n` is already incremented here, so the second letter moves on with the Z: the texts
        // start Aa, Ba, ... Ya, Zb, Ab. That gives 676 different openings before the cycle starts
        // again.
        t[1] = char('a' + (n / 26 % 26));
        benchmark::DoNotOptimize(intake.apply(s, ClipText{std::move(t)}, token));
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_Capture200kChars)->Unit(benchmark::kMillisecond);

void BM_Screenshot3840x2160(benchmark::State& state) {
    fs::path dir = bench_dir("image");
    DozadaState s;
    s.clips.image_dir = dir / "dozada_clipboard";
    s.config.clipboard.max_items = 2000;
    s.config.clipboard.max_image_mb = 0;
    ClipIntake intake(IntakeDeps{.api_token = [] { return std::optional<std::string>(); },
                                 .sequence_number = [] { return 1u; },
                                 .unix_now = [] { return uint64_t(1'700'000'000); }});
    // A desktop-like picture: flat areas, gradients and some detail.
    RgbaImage shot;
    shot.width = 3840;
    shot.height = 2160;
    shot.rgba = PixelBuffer(size_t(3840) * 2160 * 4);
    for (uint32_t y = 0; y < 2160; ++y) {
        for (uint32_t x = 0; x < 3840; ++x) {
            uint8_t* p = &shot.rgba[(size_t(y) * 3840 + x) * 4];
            // Both bounds are exclusive: the flat window covers x 401 to 2399 and y 201 to 1599.
            // The rest is a gradient whose largest values, 137 in red and 155 in green, still fit
            // a byte.
            const bool window = x > 400 && x < 2400 && y > 200 && y < 1600;
            p[0] = window ? 245 : uint8_t(30 + y / 20);
            // Inside the window, one in seven cells of 8 x 16 pixels is dark in green, in diagonal
            // runs that stand for detail. At y = 208, x = 456 gives (57 + 13) % 7 = 0 and so 40,
            // while x = 408 gives 64 % 7 = 1 and so 245.
            p[1] = window ? uint8_t(((x / 8 + y / 16) % 7 == 0) ? 40 : 245) : uint8_t(60 + x / 40);
            p[2] = window ? 245 : 140;
            p[3] = 255;
        }
    }
    uint32_t n = 0;
    for (auto _ : state) {
        shot.rgba[0] = uint8_t(n++);  // a new picture each time, not a repeat
        shot.rgba[1] = uint8_t(n >> 8);
        RgbaImage copy;
        // `apply` takes the picture by move and `shot` is needed again, so a copy of about 33 MB
        // is made with the clock stopped.
        state.PauseTiming();
        copy = shot;
        state.ResumeTiming();
        // No image worker was started on this intake, so the picture is stored within this call
        // and the whole cost is timed.
        benchmark::DoNotOptimize(intake.apply(s, std::move(copy), std::nullopt));
        state.PauseTiming();
        // Files go before the list is cleared, since the items are what identifies them. Each
        // iteration thus starts with an empty list, and the cleanup is not timed.
        for (const auto& item : s.clips.file.items)
            delete_clip_file(s.clips.image_dir, item);
        s.clips.file.items.clear();
        state.ResumeTiming();
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_Screenshot3840x2160)->Unit(benchmark::kMillisecond)->Iterations(8);

constexpr int kClients = 10;

// One 250 ms period: the states and hints re-check and the walk for a covering window.
void run_guard_periods(benchmark::State& state, dgui::DesktopWindows& desk, uint64_t own) {
    uint64_t hwnd = own;
    std::optional<Instant> checked, stamp;
    ZOrderGuard g{hwnd, checked, stamp};
    Instant now{};
    for (auto _ : state) {
        // Time is simulated: each call sees exactly one check period more than the last, so no
        // iteration has to sleep to make a check due.
        now += kZOrderCheckPeriod;
        guard_z_order(g, desk, now, {});
    }
}

// The in-memory desktop needs no display server, so this shows the guard's own cost beside the
// Xvfb figure.
void BM_GuardPeriodFake(benchmark::State& state) {
    dtest::FakeDesktopWindows desk;
    for (int i = 0; i < kClients; ++i) {
        dgui::WindowInfo w;
        w.id = uint64_t(100 + i);
        w.class_name = "Client";
        w.viewable = true;
        w.frame = {60 * i, 40 * i, 400, 300};
        desk.add_window(w);
    }
    dgui::WindowInfo own;
    own.id = 42;
    own.viewable = true;
    // No client overlaps this frame. A client reaches past x = 810 only from i = 7 on (420 + 400 =
    // 820), and there its top is at y = 280, far below the island's bottom edge at 42.
    own.frame = {810, 8, 300, 34};
    // This window is not adopted as in the Xvfb run, so its states and decoration hints are set by
    // hand.
    own.states = kIslandStates;
    desk.add_window(own);
    desk.set_motif(42, dgui::MotifHints{dgui::MotifHints::kDecorations, 0, 0});
    run_guard_periods(state, desk, 42);
}
BENCHMARK(BM_GuardPeriodFake)->Unit(benchmark::kMicrosecond);

void BM_GuardPeriodXvfb(benchmark::State& state) {
    using dtest::TestWindow;
    using dtest::XSession;
    fs::path dir = bench_dir("xvfb");
    auto session = XSession::start(dir);
    if (!session) {
        state.SkipWithError(session.error().message().c_str());
        return;
    }
    // Declared after `session`, so an early return destroys the windows before the session they
    // were opened on.
    std::vector<std::unique_ptr<TestWindow>> windows;
    for (int i = 0; i < kClients; ++i) {
        auto w = TestWindow::open(**session, {.title = "client " + std::to_string(i),
                                              .instance = "client",
                                              .class_name = "Client",
                                              .pid = uint32_t(1000 + i),
                                              .rect = {60 * i, 40 * i, 400, 300}});
        if (!w) {
            state.SkipWithError(w.error().message().c_str());
            return;
        }
        windows.push_back(std::move(*w));
    }
    auto island = TestWindow::open(**session, {.title = "zudor",
                                               .instance = "doz-dozada",
                                               .class_name = "doz-dozada",
                                               .pid = uint32_t(getpid()),
                                               .rect = {810, 8, 300, 34}});
    auto desk = dgui::DesktopWindows::create((*session)->display());
    if (!island || !desk) {
        state.SkipWithError("no island window or desktop");
        return;
    }
    // Adopted first, so the periods measure the steady state.
    uint64_t hwnd = 0;
    std::optional<Instant> checked, stamp;
    // These locals serve the adoption alone; the timed periods keep their own set.
    adopt_dozada_window({hwnd, checked, stamp}, **desk, (*island)->id(), {});
    // A window manager handles requests in its own time, so it gets 300 ms to settle before the
    // clock starts.
    usleep(300 * 1000);
    run_guard_periods(state, **desk, (*island)->id());
    // The desktop connection and the windows go before the session that runs their display, and
    // the directory goes last, once the session is gone.
    desk->reset();
    island->reset();
    windows.clear();
    session->reset();
    fs::remove_all(dir);
}
BENCHMARK(BM_GuardPeriodXvfb)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
