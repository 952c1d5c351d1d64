// The island's frames under the headless harness, as the window runs them: the idle
// collapsed capsule (the clock and gauges only) and the frames of the expand and collapse
// animation. Each reports the median frame time in milliseconds.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/dozada_app.hpp"
#include "clipboard/image.hpp"
#include "dgui/headless.hpp"
#include "doz/utf8.hpp"
#include "fake_island_port.hpp"
#include "ui/island_app.hpp"
#include "ui/island_fonts.hpp"
#include "ui/panel/search_tab.hpp"

using namespace doz::dozada;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The app is built over a reference to port, and the destructor's explicit app.reset() ends it
// before port and h go and before its data folder is deleted.
struct Fixture {
    fs::path dir = fs::temp_directory_path() / ("doz-island-bench-" + std::to_string(getpid()));
    testing::FakeIslandPort port;
    std::unique_ptr<DozadaApp> app;
    std::unique_ptr<dgui::testing::Headless> h;

    Fixture() {
        // The folder, the environment variable and the config file are in place before
        // load_dozada_config runs, so that the load can find this run's settings.
        fs::create_directories(dir / "doz");
        ::setenv("LOCALAPPDATA", dir.c_str(), 1);
        std::ofstream(dir / "doz" / "dozada.toml") << "enabled = true\n";
        DozadaConfig config = load_dozada_config();
        DozadaAppDeps deps;
        // Workers are off and each starter hands back an empty result, so no listener, API server
        // or media thread runs beside the measured frames.
        deps.start_workers = false;
        deps.start_inbox = [](const DozadaConfig&) { return InboxListeners{}; };
        deps.start_api = [](bool, uint16_t) { return std::optional<ApiServer>(); };
        deps.start_media = [](bool) { return std::optional<MediaWorker>(); };
        deps.trim_working_set = [] {};
        app = DozadaApp::create(std::move(config), port, std::move(deps));
        h = std::make_unique<dgui::testing::Headless>(dgui::Vec2{388, 470}, island_font_options());
        // Five untimed frames take the one-time costs of first drawing out of the later figures.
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
        // The fixture is shared and a benchmark function may be called more than once. Without
        // this guard each call would append another 200 messages, 16 cards and 4,000 applications;
        // only the clips are cleared first.
        if (filled)
            return;
        filled = true;
        fs::create_directories(app->clips.image_dir);
        RgbaImage img;
        img.width = 320;
        img.height = 200;
        img.rgba = PixelBuffer(size_t(img.width) * img.height * 4);
        // The cast wraps at 256, so the bytes vary instead of forming one flat colour: i = 36
        // gives 252, and i = 37 gives 259, stored as 3.
        for (size_t i = 0; i < img.rgba.size(); ++i)
            img.rgba.data()[i] = uint8_t(i * 7);
        const std::string png = encode_png(img).value_or("");
        auto& items = app->clips.file.items;
        items.clear();
        for (uint64_t id = 1; id <= 200; ++id) {
            ClipItem c;
            c.id = id;
            c.created_at = 1700000000 + id;
            // Ids 8, 16 and so on up to 200 are images, 25 in all. They share one set of PNG
            // bytes, but each is written under its own name.
            if (id % 8 == 0) {
                c.kind = ClipKind::image;
                c.image = clip_image_name(id);
                c.width = img.width;
                c.height = img.height;
                std::ofstream(app->clips.image_dir / *c.image, std::ios::binary) << png;
            } else {
                c.text = "clip text number " + std::to_string(id) + " with a longer tail to cut";
            }
            items.push_back(std::move(c));
        }
        for (uint64_t i = 0; i < 200; ++i) {
            InboxMessage m;
            // Ids come from the inbox's own counter, so it stays ahead of the messages added here
            // by hand.
            m.id = app->inbox.next_id++;
            m.title = "发件人 " + std::to_string(i);
            m.body = "消息正文 " + std::to_string(i);
            m.at = 1700000000 + i;
            m.source = InboxSource(i % 5);
            app->inbox.messages.push_back(std::move(m));
        }
        for (int i = 0; i < 16; ++i) {
            PushCard c;
            c.id = "card-" + std::to_string(i);
            c.title = "构建 " + std::to_string(i);
            c.body = "第一行\n第二行";
            c.progress = float(i) / 16;
            c.ttl_secs = 3600;
            // Cards are dated now, unlike the clips and messages with their fixed times, because
            // they carry a lifetime of 3600 seconds that is to outlast the run.
            c.created_at = uint64_t(std::time(nullptr));
            if (i % 2)
                c.action = PushAction::open_url("https://example.invalid/");
            app->push_cards.push_back(std::move(c));
        }
        for (int i = 0; i < 4000; ++i) {
            AppEntry a;
            // Every ninth name, 445 of the 4,000, contains "note" once lower-cased, so the query
            // has many hits and still more misses.
            a.name = (i % 9 == 0 ? "Notepad " : "Application ") + std::to_string(i);
            a.key = doz::to_lower_unicode(a.name);
            a.path = "/usr/share/applications/app" + std::to_string(i) + ".desktop";
            app->apps.push_back(std::move(a));
        }
        app->search_input = "note";
        app->set_expanded(true);
        // The animation advances by frames, so they are run until expand_t reaches 1. The cap of
        // 200 ends the wait if it never does.
        for (int i = 0; i < 200 && app->expand_t < 1; ++i)
            frame();
    }
    bool filled = false;

    // One whole frame: the app's steps and the drawing.
    double frame() {
        auto t0 = Clock::now();
        h->frame([&](const dgui::FrameInput& in) { run_island_frame(*app, in, {388, 470}); });
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
};

// Built on first use and shared by the benchmarks below, so the records, the tab and the expanded
// state carry over from one to the next. Each benchmark therefore sets the state it depends on.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Takes a copy because nth_element reorders it. With an even count the upper middle value is
// returned: 1, 2, 3, 4 gives index 2, which is 3.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

void BM_IdleCollapsedFrame(benchmark::State& state) {
    Fixture& f = fixture();
    // An earlier run may have left the panel open, so it is collapsed and its animation played out
    // before any frame is timed.
    if (f.app->expanded)
        f.app->collapse();
    while (f.app->expand_t > 0)
        f.frame();
    f.frame();
    // A frame without text would give a flattering but meaningless time. After SkipWithError the
    // loop below runs no iterations, and the median of the empty list is 0.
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
        // The value is exactly 0 or 1 only at rest. At 0.4, say, nothing is toggled and the
        // movement continues, so each opening and closing is played in full.
        if (t == 0.0f || t == 1.0f)
            f.app->set_expanded(!f.app->expanded);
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
    f.app->tab = PanelTab(state.range(0));
    // Untimed frames after the switch keep the tab's first drawing out of the median and, above
    // all, out of the worst time.
    for (int i = 0; i < 5; ++i)
        f.frame();
    std::vector<double> ms;
    for (auto _ : state)
        ms.push_back(f.frame());
    state.counters["median_ms"] = median(ms);
    // max_element returns the end iterator for an empty list, which must not be dereferenced.
    state.counters["worst_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    state.SetLabel(std::string(panel_tab_key(f.app->tab)));
}
// DenseRange includes both ends, so 0 to 5 covers the six tabs in the order of their enum values.
BENCHMARK(BM_ExpandedTabFrame)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// The search tab's per-frame matching of 4,000 applications alone.
void BM_MatchApplications(benchmark::State& state) {
    Fixture& f = fixture();
    f.fill();
    // Nothing else uses the hits, so DoNotOptimize keeps the compiler from dropping the search.
    for (auto _ : state)
        benchmark::DoNotOptimize(search_app_hits(f.app->apps, "note"));
}
BENCHMARK(BM_MatchApplications)->Unit(benchmark::kMicrosecond);

// The clipboard tab scrolled through its image rows a wheel notch a frame, so the
// thumbnail cache keeps loading and dropping; the worst frame is the figure.
void BM_ScrollImageRows(benchmark::State& state) {
    Fixture& f = fixture();
    f.fill();
    f.app->set_expanded(true);
    f.app->tab = PanelTab::Clip;
    f.frame();
    std::vector<double> ms;
    float dir = 1;
    for (auto _ : state) {
        state.PauseTiming();
        // The pointer is put over the panel before the wheel event, so that the scroll has a
        // position to act on.
        f.h->move_mouse({190, 300});
        f.h->wheel({0, -dir});
        state.ResumeTiming();
        ms.push_back(f.frame());
        // Being at the top takes precedence and sends the scroll down again. Elsewhere the
        // direction flips every 120 frames, so a run that starts at the top first turns back at
        // frame 120.
        if (f.app->clip_scroll <= 0)
            dir = 1;
        else if (ms.size() % 120 == 0)
            dir = -dir;
    }
    state.counters["median_ms"] = median(ms);
    state.counters["worst_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
}
// The count is fixed because the worst of more frames tends to be higher; 600 frames also leave
// room for several turns.
BENCHMARK(BM_ScrollImageRows)->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
