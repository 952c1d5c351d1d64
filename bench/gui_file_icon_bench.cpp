// File icons from the installed icon theme: the first lookup of 300 different file types
// (each reads the theme and decodes a picture), then the same lookups from the cache.
//
//   build/<config>/bin/gui_file_icon_bench

#include <benchmark/benchmark.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ddesk/file_icon.hpp"

namespace {

// 300 names whose extensions map to different content types, from the shared MIME globs.
const std::vector<std::string>& names() {
    static const std::vector<std::string> out = [] {
        std::vector<std::string> v;
        std::set<std::string> types;
        std::ifstream in("/usr/share/mime/globs2");
        for (std::string line; std::getline(in, line) && v.size() < 300;) {
            if (line.empty() || line[0] == '#')
                continue;
            size_t a = line.find(':'), b = line.find(':', a + 1);
            if (a == std::string::npos || b == std::string::npos)
                continue;
            std::string type = line.substr(a + 1, b - a - 1);
            std::string glob = line.substr(b + 1);
            glob = glob.substr(0, glob.find(':'));
            if (glob.size() < 3 || glob.compare(0, 2, "*.") != 0 ||
                glob.find_first_of("*?[", 2) != std::string::npos || !types.insert(type).second)
                continue;
            v.push_back("/bench/file" + glob.substr(1));
        }
        return v;
    }();
    return out;
}

void BM_FirstLookupOf300Types(benchmark::State& state) {
    const auto& n = names();
    size_t found = 0;
    for (auto _ : state) {
        for (const std::string& p : n)
            found += dgui::file_icon(p, false) != nullptr;
    }
    state.counters["types"] = double(n.size());
    state.counters["with_icon"] = double(found);
}
// The cache lives for the process, so the first lookups can be timed once.
BENCHMARK(BM_FirstLookupOf300Types)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CachedLookupOf300Types(benchmark::State& state) {
    const auto& n = names();
    for (const std::string& p : n)
        dgui::file_icon(p, false);
    for (auto _ : state) {
        for (const std::string& p : n)
            benchmark::DoNotOptimize(dgui::file_icon(p, false));
    }
    state.SetItemsProcessed(int64_t(state.iterations() * n.size()));
}
BENCHMARK(BM_CachedLookupOf300Types)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
