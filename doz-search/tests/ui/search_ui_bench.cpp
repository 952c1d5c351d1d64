// The search window with 1,000,000 indexed paths: keystroke to first rows drawn, frame
// time while rows stream in, the resident memory of the index and window state, and the
// cost of the parked window's frames.

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "../support/fake_port.hpp"
#include "dtest/headless.hpp"
#include "ui/search_views.hpp"

using namespace doz::search;
using namespace doz::search::testing;

namespace {

constexpr int kPaths = 1'000'000;

long rss_kb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

struct Fixture {
    TempData data;
    FakePort port;
    std::unique_ptr<SearchApp> app;
    dtest::Headless h{{880, 620}, fonts()};
    HitIcons icons;
    SearchPalette pal = SearchPalette::light();

    static dgui::FontOptions fonts() {
        dgui::FontOptions f;
        f.sizes = {13, 11, 11.5f, 12, 14, 15};
        f.text = search_window_texts();
        return f;
    }
    Fixture() {
        app = make_app(port);
        SearchIndex index;
        for (int i = 0; i < kPaths; ++i) {
            index.insert("/data/d" + std::to_string(i / 1000) + "/report_" + std::to_string(i) +
                         ".txt");
        }
        app->index.handle.index = make_shared_index(std::move(index));
        app->index.indexing = false;
        frame();
    }
    // One whole frame as the window runs it.
    void frame() {
        h.frame([&](const dgui::FrameInput&) {
            if (!app->begin_frame({}, false, false))
                return;
            auto actions = draw_main_window(app->view(), icons, pal, dgui::Rect{0, 0, 880, 620});
            app->apply_actions(actions);
            app->end_frame();
        });
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

using Clock = std::chrono::steady_clock;

// The query changes, then frames run at the window's busy cadence until rows are drawn.
void BM_KeystrokeToFirstRows(benchmark::State& state) {
    Fixture& f = fixture();
    int n = 0;
    double after_debounce_ms = 0;
    for (auto _ : state) {
        f.app->input.query = "report_" + std::to_string(123457 + n++ * 7919);
        auto t0 = Clock::now();
        bool began = false;
        for (;;) {
            f.frame();
            began |= f.app->run.searching;
            if (began && !f.app->rows.results.empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        after_debounce_ms += ms - 80.0;
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["ms_after_debounce"] = after_debounce_ms / double(n);
    state.counters["rss_mb"] = double(rss_kb()) / 1024.0;
}
BENCHMARK(BM_KeystrokeToFirstRows)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// A broad query: rows arrive in batches up to max_results while frames are drawn.
void BM_FrameWhileStreaming(benchmark::State& state) {
    Fixture& f = fixture();
    int n = 0;
    double frames = 0, frame_ms = 0, worst = 0;
    for (auto _ : state) {
        f.app->input.query = (n++ % 2) ? "report_1" : "report_2";
        bool began = false;
        do {
            auto t0 = Clock::now();
            f.frame();
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            if (began || f.app->run.searching) {
                frames += 1;
                frame_ms += ms;
                worst = std::max(worst, ms);
            }
            began |= f.app->run.searching;
        } while (!began || f.app->run.searching);
    }
    state.counters["frame_ms_mean"] = frames > 0 ? frame_ms / frames : 0;
    state.counters["frame_ms_worst"] = worst;
    state.counters["rows"] = double(f.app->rows.results.size());
}
BENCHMARK(BM_FrameWhileStreaming)->Iterations(6)->Unit(benchmark::kMillisecond);

// The parked window's frames: the frame logic runs (signal, settings, messages, timers)
// and no UI is built. The counter is the CPU share of one core at the parked cadence of
// one frame per 200 ms.
void BM_ParkedFrame(benchmark::State& state) {
    Fixture& f = fixture();
    SearchApp& app = *f.app;
    hide_window(app.window, {app.settings, app.timers, app.input, app.rows}, f.port, app.now,
                false);
    double cpu_s = 0;
    for (auto _ : state) {
        std::clock_t c0 = std::clock();
        f.h.frame([&](const dgui::FrameInput&) {
            if (f.app->begin_frame({}, false, false) && f.app->window.hidden)
                f.app->end_frame();
        });
        cpu_s += double(std::clock() - c0) / CLOCKS_PER_SEC;
    }
    state.counters["core_pct_parked"] =
        double(state.iterations()) > 0 ? 100.0 * cpu_s / double(state.iterations()) * 5.0 : 0;
}
BENCHMARK(BM_ParkedFrame)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
