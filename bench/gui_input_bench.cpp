// One global input query (a pointer and a keyboard query, two round trips) on a private
// Xvfb with its window manager and compositor running, as a frame of a drag would ask it.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "ddesk/global_input.hpp"
#include "dtest/xsession.hpp"

using namespace dgui;
using dtest::XSession;

namespace {

void BM_GlobalInputQuery(benchmark::State& state) {
    auto dir =
        std::filesystem::temp_directory_path() / ("dgui-input-bench-" + std::to_string(getpid()));
    auto session = XSession::start(dir);
    if (!session) {
        state.SkipWithError(session.error().message().c_str());
        return;
    }
    setenv("DISPLAY", (*session)->display().c_str(), 1);
    auto input = GlobalInput::create();
    if (!input) {
        state.SkipWithError(input.error().message().c_str());
        return;
    }
    for (auto _ : state) {
        auto s = (*input)->query();
        if (!s) {
            state.SkipWithError(s.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(*s);
    }
    input->reset();
    session->reset();
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_GlobalInputQuery)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

BENCHMARK_MAIN();
