// The island's frames under the headless harness, as the window runs them: the idle
// collapsed capsule (the clock and gauges only), the frames of the expand and collapse
// animation, the expanded panel on each tab over full records, the search tab's matching
// alone and the clipboard tab scrolled through image rows. Each reports the median frame
// time in milliseconds; the panel's frames also the worst, and the thread's CPU time beside
// the wall time (a loaded machine stretches the wall time, not the CPU time).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "../support/fake_island_port.hpp"
#include "../support/quiet_app_deps.hpp"
#include "app/dozada_app.hpp"
#include "clipboard/image.hpp"
#include "doz/utf8.hpp"
#include "dtest/headless.hpp"
#include "ui/island_app.hpp"
#include "ui/island_fonts.hpp"
#include "ui/panel/search_tab.hpp"

using namespace doz::dozada;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Fixture {
    fs::path dir = fs::temp_directory_path() / ("doz-island-bench-" + std::to_string(getpid()));
    testing::FakeIslandPort port;
    std::unique_ptr<DozadaApp> app;
    std::unique_ptr<dtest::Headless> h;

    Fixture() {
        fs::create_directories(dir / "doz");
        ::setenv("LOCALAPPDATA", dir.c_str(), 1);
        std::ofstream(dir / "doz" / "dozada.toml") << "enabled = true\n";
        DozadaConfig config = load_dozada_config();
        app = DozadaApp::create(std::move(config), port, testing::quiet_app_deps());
        h = std::make_unique<dtest::Headless>(dgui::Vec2{388, 470}, island_font_options());
        for (int i = 0; i < 5; ++i)
            frame();
    }
    ~Fixture() {
        app.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The expanded panel's worst load: 200 clips (25 of them images with their files), 200
    // messages, 16 cards and 4,000 applications.
    void fill() {
        if (filled)
            return;
        filled = true;
        fs::create_directories(app->stored.clips.image_dir);
        RgbaImage img;
        img.width = 320;
        img.height = 200;
        img.rgba = PixelBuffer(size_t(img.width) * img.height * 4);
        for (size_t i = 0; i < img.rgba.size(); ++i)
            img.rgba.data()[i] = uint8_t(i * 7);
        const std::string png = encode_png(img).value_or("");
        auto& items = app->stored.clips.file.items;
        items.clear();
        for (uint64_t id = 1; id <= 200; ++id) {
            ClipItem c;
            c.id = id;
            c.created_at = 1700000000 + id;
            if (id % 8 == 0) {
                c.kind = ClipKind::image;
                c.image = clip_image_name(id);
                c.width = img.width;
                c.height = img.height;
                std::ofstream(app->stored.clips.image_dir / *c.image, std::ios::binary) << png;
            } else {
                c.text = "clip text number " + std::to_string(id) + " with a longer tail to cut";
            }
            items.push_back(std::move(c));
        }
        for (uint64_t i = 0; i < 200; ++i) {
            InboxMessage m;
            m.id = app->messages.inbox.next_id++;
            m.title = "发件人 " + std::to_string(i);
            m.body = "消息正文 " + std::to_string(i);
            m.at = 1700000000 + i;
            m.source = InboxSource(i % 5);
            app->messages.inbox.messages.push_back(std::move(m));
        }
        for (int i = 0; i < 16; ++i) {
            PushCard c;
            c.id = "card-" + std::to_string(i);
            c.title = "构建 " + std::to_string(i);
            c.body = "第一行\n第二行";
            c.progress = float(i) / 16;
            c.ttl_secs = 3600;
            c.created_at = uint64_t(std::time(nullptr));
            if (i % 2)
                c.action = PushAction::open_url("https://example.invalid/");
            app->live.push_cards.push_back(std::move(c));
        }
        for (int i = 0; i < 4000; ++i) {
            AppEntry a;
            a.name = (i % 9 == 0 ? "Notepad " : "Application ") + std::to_string(i);
            a.key = doz::to_lower_unicode(a.name);
            a.path = "/usr/share/applications/app" + std::to_string(i) + ".desktop";
            app->search.apps.push_back(std::move(a));
        }
        app->search.input = "note";
        app->set_expanded(true);
        for (int i = 0; i < 200 && app->window.expand_t < 1; ++i)
            frame();
    }
    bool filled = false;

    // One whole frame: the app's steps and the drawing; its wall time in ms, and the
    // thread's CPU time in ms in `cpu_ms`.
    double frame(double* cpu_ms = nullptr) {
        const double c0 = thread_cpu_ms();
        auto t0 = Clock::now();
        h->frame([&](const dgui::FrameInput& in) { run_island_frame(*app, in, {388, 470}); });
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (cpu_ms)
            *cpu_ms = thread_cpu_ms() - c0;
        return wall;
    }

    // Clip items that are all images, each with its file: `n` rows for the scrolling.
    std::vector<ClipItem> image_clips(uint64_t first_id, int n) {
        fs::create_directories(app->stored.clips.image_dir);
        RgbaImage img;
        img.width = 480;
        img.height = 270;
        img.rgba = PixelBuffer(size_t(img.width) * img.height * 4);
        for (size_t i = 0; i < img.rgba.size(); ++i)
            img.rgba.data()[i] = uint8_t(i * 13);
        const std::string png = encode_png(img).value_or("");
        std::vector<ClipItem> items;
        for (uint64_t id = first_id; id < first_id + uint64_t(n); ++id) {
            ClipItem c;
            c.id = id;
            c.created_at = 1700000000 + id;
            c.kind = ClipKind::image;
            c.image = clip_image_name(id);
            c.width = img.width;
            c.height = img.height;
            std::ofstream(app->stored.clips.image_dir / *c.image, std::ios::binary) << png;
            items.push_back(std::move(c));
        }
        return items;
    }

    static double thread_cpu_ms() {
        timespec ts{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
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

double worst(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// median_ms and worst_ms of the wall times, cpu_median_ms and cpu_worst_ms of the CPU times.
void frame_counters(benchmark::State& state, const std::vector<double>& wall,
                    const std::vector<double>& cpu) {
    state.counters["median_ms"] = median(wall);
    state.counters["worst_ms"] = worst(wall);
    state.counters["cpu_median_ms"] = median(cpu);
    state.counters["cpu_worst_ms"] = worst(cpu);
}

void BM_IdleCollapsedFrame(benchmark::State& state) {
    Fixture& f = fixture();
    if (f.app->window.expanded)
        f.app->collapse();
    while (f.app->window.expand_t > 0)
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
        float t = f.app->window.expand_t;
        if (t == 0.0f || t == 1.0f)
            f.app->set_expanded(!f.app->window.expanded);
        state.ResumeTiming();
        ms.push_back(f.frame());
    }
    state.counters["median_ms"] = median(ms);
}
BENCHMARK(BM_AnimationFrame)->Unit(benchmark::kMicrosecond);

// An expanded frame on each tab over the full records (Arg = the tab).
void BM_ExpandedTabFrame(benchmark::State& state) {
    Fixture& f = fixture();
    f.fill();
    f.app->set_expanded(true);
    f.app->window.tab = PanelTab(state.range(0));
    for (int i = 0; i < 5; ++i)
        f.frame();
    std::vector<double> ms, cpu;
    for (auto _ : state) {
        double c = 0;
        ms.push_back(f.frame(&c));
        cpu.push_back(c);
    }
    frame_counters(state, ms, cpu);
    state.SetLabel(std::string(panel_tab_key(f.app->window.tab)));
}
BENCHMARK(BM_ExpandedTabFrame)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// The search tab's per-frame matching of 4,000 applications alone.
void BM_MatchApplications(benchmark::State& state) {
    Fixture& f = fixture();
    f.fill();
    for (auto _ : state)
        benchmark::DoNotOptimize(search_app_hits(f.app->search.apps, "note"));
}
BENCHMARK(BM_MatchApplications)->Unit(benchmark::kMicrosecond);

// The clipboard tab over 60 image rows, scrolled a wheel notch a frame from the top to the
// bottom and back, so the thumbnail cache (dropped whole at 25) keeps decoding and
// dropping; the worst frame is the figure. The full records come back afterwards.
void BM_ScrollImageRows(benchmark::State& state) {
    Fixture& f = fixture();
    f.fill();
    std::vector<ClipItem> kept = std::move(f.app->stored.clips.file.items);
    f.app->stored.clips.file.items = f.image_clips(5001, 60);
    f.app->clip_tab.scroll = 0;
    f.app->set_expanded(true);
    f.app->window.tab = PanelTab::Clip;
    f.frame();
    std::vector<double> ms, cpu;
    float dir = 1;
    float last = -1;
    int ends = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.h->move_mouse({190, 300});
        f.h->wheel({0, -dir});
        state.ResumeTiming();
        double c = 0;
        ms.push_back(f.frame(&c));
        cpu.push_back(c);
        // An end reached: the offset stopped moving.
        if (f.app->clip_tab.scroll == last) {
            dir = -dir;
            ++ends;
        }
        last = f.app->clip_tab.scroll;
    }
    frame_counters(state, ms, cpu);
    state.counters["ends_reached"] = ends;
    state.counters["cpu_over_16ms"] =
        double(std::count_if(cpu.begin(), cpu.end(), [](double c) { return c > 16; }));
    f.app->stored.clips.file.items = std::move(kept);
    f.app->clip_tab.scroll = 0;
}
BENCHMARK(BM_ScrollImageRows)->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
