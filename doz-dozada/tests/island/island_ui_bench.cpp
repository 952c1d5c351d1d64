// The island's frames under the headless harness, as the window runs them: the idle
// collapsed capsule (the clock and gauges only) and the frames of the expand and collapse
// animation. Each reports the median frame time in milliseconds.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/dozada_app.hpp"
#include "dgui/headless.hpp"
#include "fake_island_port.hpp"
#include "ui/island_app.hpp"
#include "ui/island_fonts.hpp"

using namespace doz::dozada;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Fixture {
    fs::path dir = fs::temp_directory_path() / ("doz-island-bench-" + std::to_string(getpid()));
    testing::FakeIslandPort port;
    std::unique_ptr<DozadaApp> app;
    std::unique_ptr<dgui::testing::Headless> h;

    Fixture() {
        fs::create_directories(dir / "doz");
        ::setenv("LOCALAPPDATA", dir.c_str(), 1);
        std::ofstream(dir / "doz" / "dozada.toml") << "enabled = true\n";
        DozadaConfig config = load_dozada_config();
        DozadaAppDeps deps;
        deps.start_workers = false;
        deps.start_inbox = [](const DozadaConfig&) { return InboxListeners{}; };
        deps.start_api = [](bool, uint16_t) { return std::optional<ApiServer>(); };
        deps.start_media = [](bool) { return std::optional<MediaWorker>(); };
        deps.trim_working_set = [] {};
        app = DozadaApp::create(std::move(config), port, std::move(deps));
        h = std::make_unique<dgui::testing::Headless>(dgui::Vec2{388, 470}, island_font_options());
        for (int i = 0; i < 5; ++i)
            frame();
    }
    ~Fixture() {
        app.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // One whole frame: the app's steps and the drawing.
    double frame() {
        auto t0 = Clock::now();
        h->frame([&](const dgui::FrameInput& in) { run_island_frame(*app, in, {388, 470}); });
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

void BM_IdleCollapsedFrame(benchmark::State& state) {
    Fixture& f = fixture();
    if (f.app->expanded)
        f.app->collapse();
    while (f.app->expand_t > 0)
        f.frame();
    f.frame();
    if (f.h->texts().empty())
        state.SkipWithError("the capsule drew no text");
    std::vector<double> ms;
    for (auto _ : state)
        ms.push_back(f.frame());
    state.counters["median_ms"] = median(ms);
    state.counters["texts"] = double(f.h->texts().size());
}
BENCHMARK(BM_IdleCollapsedFrame)->Unit(benchmark::kMicrosecond);

// Frames while the panel opens and closes, one toggle each time the animation settles.
void BM_AnimationFrame(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        float t = f.app->expand_t;
        if (t == 0.0f || t == 1.0f)
            f.app->set_expanded(!f.app->expanded);
        state.ResumeTiming();
        ms.push_back(f.frame());
    }
    state.counters["median_ms"] = median(ms);
}
BENCHMARK(BM_AnimationFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
