// Keystroke to rows: the island's search tab over a 100,000-path index, with the real
// search program beside this executable. Each iteration takes, in turn, one query answered
// by `doz-search --query` alone (started and waited for as a whole process) and the same
// query through the island: the edit stamped as the panel stamps it, then frames paced as
// the window paces them (the frame's earliest redraw request, 16 ms after input) until a
// frame draws the first hit's row. Reported as medians in milliseconds: the search alone,
// the island's time to rows, that time less the 300 ms debounce, the pairwise ratio of the
// latter to the former, and the island's time split at the search's start.
//
//   dozada_search_bench [--benchmark_...]   (doz-search in the same folder)

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/dozada_app.hpp"
#include "app/island_passes.hpp"
#include "dtest/headless.hpp"
#include "fake_island_port.hpp"
#include "index/scope.hpp"
#include "index/search_index.hpp"
#include "index/snapshot.hpp"
#include "passes/quick_search_poll.hpp"
#include "quiet_app_deps.hpp"
#include "search/quick_search.hpp"
#include "settings/search_config.hpp"
#include "sys/child_process.hpp"
#include "ui/island_app.hpp"
#include "ui/island_fonts.hpp"

using namespace doz::dozada;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPaths = 100000;
constexpr dgui::Vec2 kPanelSize{388, 470};
// Each query differs from the one before, so every iteration searches.
const char* const kQueries[] = {"report", "budget", "holiday", "invoice"};

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

struct Fixture {
    fs::path dir =
        fs::temp_directory_path() / ("doz-island-search-bench-" + std::to_string(getpid()));
    testing::FakeIslandPort port;
    std::unique_ptr<DozadaApp> app;
    std::unique_ptr<dtest::Headless> h;
    std::optional<fs::path> program = search_program_path();
    std::string error;

    Fixture() {
        fs::create_directories(dir / "doz");
        ::setenv("LOCALAPPDATA", dir.c_str(), 1);
        if (!program || !fs::exists(*program)) {
            error = "doz-search is not beside this benchmark";
            return;
        }
        if (!write_index())
            return;
        std::ofstream(dir / "doz" / "dozada.toml") << "enabled = true\n";
        DozadaConfig config = load_dozada_config();
        app = DozadaApp::create(std::move(config), port, testing::quiet_app_deps());
        h = std::make_unique<dtest::Headless>(kPanelSize, island_font_options());
        app->window.tab = PanelTab::Search;
        app->set_expanded(true);
        for (int i = 0; i < 200 && app->window.expand_t < 1; ++i)
            frame();
    }
    ~Fixture() {
        app.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // 100,000 paths in 2,000 folders, the names drawn from a few dozen words, as the search
    // program's own index writes its snapshot; about one name in 40 holds each query.
    bool write_index() {
        static const char* const words[] = {
            "report", "budget",  "holiday",  "invoice", "notes",   "draft",  "photo",  "summary",
            "plan",   "meeting", "letter",   "scan",    "backup",  "config", "readme", "chapter",
            "slides", "sheet",   "contract", "receipt", "diagram", "export", "import", "log",
            "cache",  "thumb",   "song",     "video",   "lesson",  "recipe", "resume", "memo",
            "album",  "poster",  "ticket",   "manual",  "quote",   "order",  "sample", "design"};
        static const char* const exts[] = {".txt", ".pdf", ".docx", ".png", ".md", ".xlsx"};
        constexpr size_t n_words = std::size(words);
        doz::search::SearchConfig config;
        config.scope.custom_roots = {(dir / "root").string()};
        if (auto saved = doz::search::save_search_config(config); !saved) {
            error = "cannot save search.toml: " + saved.error().text();
            return false;
        }
        doz::search::SearchIndex index;
        for (int i = 0; i < kPaths; ++i) {
            std::string path = (dir / "root").string() + "/area" + std::to_string(i % 40) + "/box" +
                               std::to_string(i % 50) + "/" + words[i % n_words] + "_" +
                               words[(i / n_words) % n_words] + "_" + std::to_string(i) +
                               exts[i % std::size(exts)];
            index.insert(path);
        }
        auto written = doz::search::write_snapshot(
            index, doz::search::snapshot_path(),
            doz::search::scope_signature(config, doz::search::list_drives()));
        if (!written) {
            error = "cannot write the snapshot: " + written.error().message();
            return false;
        }
        return true;
    }

    int phase = 0;

    // Frames as the window paces them until `until`, which may fall between two frames.
    void paced_frames(Clock::time_point until) {
        auto next = Clock::now();
        while (next < until) {
            std::this_thread::sleep_until(next);
            port.redraws.clear();
            frame();
            int ms = port.redraws.empty()
                         ? 1000
                         : *std::min_element(port.redraws.begin(), port.redraws.end());
            next = Clock::now() + std::chrono::milliseconds(ms);
        }
        std::this_thread::sleep_until(until);
    }

    void frame() {
        h->frame([&](const dgui::FrameInput& in) { run_island_frame(*app, in, kPanelSize); });
    }

    // `doz-search --query q` from its start to its end, in ms; negative on failure.
    double search_alone(const std::string& q) {
        auto t0 = Clock::now();
        auto child = win::ChildProcess::spawn(*program, {"--query", q, "--limit", "50", "--json"});
        if (!child)
            return -1;
        for (;;) {
            child->pump_output();
            auto status = child->try_wait();
            if (!status)
                return -1;
            if (*status)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        double ms = ms_between(t0, Clock::now());
        child->finish_output();
        return child->stdout_text().find("\"hits\"") == std::string::npos ? -1 : ms;
    }

    // From the edit of the query to the frame that draws its first row, in ms; negative
    // when no row came within 10 s. `started_ms`: from the edit to the search's start.
    double to_rows(const std::string& q, double& started_ms) {
        // A keystroke comes at any point of the tick's 200 ms gate: idle frames first, for
        // a time that walks through two gate periods over the iterations.
        paced_frames(Clock::now() + std::chrono::milliseconds(37 * (phase++ % 13)));
        const auto t0 = Clock::now();
        started_ms = -1;
        app->search.input = q;
        island_search_edited(app->search, app->now());
        // The keystroke's frame asks for the next one within 16 ms.
        auto next = t0 + std::chrono::milliseconds(16);
        while (Clock::now() - t0 < std::chrono::seconds(10)) {
            std::this_thread::sleep_until(next);
            port.redraws.clear();
            frame();
            if (started_ms < 0 && app->search.started_at)
                started_ms = ms_between(t0, *app->search.started_at);
            if (app->search.last_query == q && !app->search.hits.empty() &&
                h->find_text(app->search.hits.front().name))
                return ms_between(t0, Clock::now());
            int ms = port.redraws.empty()
                         ? 1000
                         : *std::min_element(port.redraws.begin(), port.redraws.end());
            next = Clock::now() + std::chrono::milliseconds(ms);
        }
        return -1;
    }
};

void BM_KeystrokeToRows(benchmark::State& state) {
    Fixture f;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    std::vector<double> alone, rows, beyond, ratio, started;
    size_t i = 0;
    for (auto _ : state) {
        const std::string q = kQueries[i++ % std::size(kQueries)];
        double a = f.search_alone(q);
        double s = 0;
        double r = f.to_rows(q, s);
        if (a <= 0 || r <= 0) {
            state.SkipWithError(a <= 0 ? "the search program failed" : "no rows within 10 s");
            return;
        }
        state.SetIterationTime(r / 1000);
        alone.push_back(a);
        started.push_back(s);
        rows.push_back(r);
        const double debounce = double(kSearchDebounce.count());
        beyond.push_back(r - debounce);
        ratio.push_back((r - debounce) / a);
    }
    state.counters["search_alone_ms"] = median(alone);
    state.counters["to_rows_ms"] = median(rows);
    state.counters["beyond_debounce_ms"] = median(beyond);
    state.counters["ratio"] = median(ratio);
    // Where the time goes: the edit to the search's start (the debounce and the tick's
    // gate), and the start to the rows (the search, its wait and the next gated tick).
    state.counters["to_start_ms"] = median(started);
    std::vector<double> start_to_rows;
    for (size_t k = 0; k < rows.size(); ++k)
        start_to_rows.push_back(rows[k] - started[k]);
    state.counters["start_to_rows_ms"] = median(start_to_rows);
}
BENCHMARK(BM_KeystrokeToRows)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
