// Content search and change watcher figures, measured in one run:
//  - content search for a literal and a regex over a generated corpus of mixed UTF-8,
//    UTF-16 and GB18030 files, against rg over the same files (ratio of medians);
//  - the watcher's latency from a file created to its entry being in the index;
//  - the watcher's throughput under a burst of 100,000 creates.
// Usage: search_content_watch_bench [files=4000] [burst=100000]
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "content/content_run.hpp"
#include "doz/os/clock.hpp"
#include "dtest/temp_dir.hpp"
#include "query/parse.hpp"
#include "watch/index_watcher.hpp"

namespace fs = std::filesystem;
using namespace doz::search;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Takes the vector by value, so the caller's order stays as it was. With an even count it picks
// the upper of the two middle values: of 20 latencies, the 11th smallest. The vector must not be
// empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// UTF-8 text in another charset; every target here needs at most 4 bytes per input byte.
std::string convert_from_utf8(const char* charset, const std::string& utf8) {
    iconv_t cd = iconv_open(charset, "UTF-8");
    std::string out(utf8.size() * 4 + 16, '\0');
    // iconv wants a non-const char** although it only reads the input, hence the cast.
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    iconv(cd, &in, &in_left, &dst, &dst_left);
    iconv_close(cd);
    // iconv has moved dst forward and lowered dst_left by what it wrote, so the difference is the
    // real length. "golf " (5 bytes) gets a 36-byte buffer; UTF-16LE fills 10, dst_left is 26, and
    // the string is cut to 10.
    out.resize(out.size() - dst_left);
    return out;
}

std::vector<std::string> make_corpus(const fs::path& dir, int files) {
    static const char* kWords[] = {"alpha", "bravo", "charlie", "delta",  "echo", "foxtrot",
                                   "golf",  "hotel", "india",   "juliet", "kilo", "lima",
                                   "中文",  "文件",  "检索",    "数据",   "mike", "november"};
    // The fixed seed gives the same corpus on every run. Adding, removing or reordering rng()
    // calls below changes all text after that point, and with it the hit counts.
    std::mt19937 rng(42);
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
        std::string text;
        int lines = 100 + static_cast<int>(rng() % 400);
        for (int l = 0; l < lines; ++l) {
            int words = 4 + static_cast<int>(rng() % 10);
            for (int w = 0; w < words; ++w) {
                text += kWords[rng() % std::size(kWords)];
                text += ' ';
            }
            // About one line in 200 ends with the marker that both queries look for. It is in
            // mixed case while the queries are lower case, so a match has to ignore case.
            if (rng() % 200 == 0) {
                text += "ZebraQuux marker";
            }
            text += '\n';
        }
        std::string bytes;
        std::string name;
        // Of every seven files one is UTF-16, one GB18030 and five UTF-8; 4000 files give 572, 572
        // and 2856.
        switch (i % 7) {
            case 0:
                // Converting to "UTF-16LE" by name writes no byte order mark, so it is put in
                // front by hand; rg recognises UTF-16 by it.
                bytes = "\xff\xfe" + convert_from_utf8("UTF-16LE", text);
                name = "u16_";
                break;
            case 1:
                // No mark tells this charset apart, but ASCII keeps its single bytes in GB18030,
                // so the marker can be matched without decoding.
                bytes = convert_from_utf8("GB18030", text);
                name = "gb_";
                break;
            default:
                bytes = text;
                name = "u8_";
                break;
        }
        fs::path sub = dir / fmt::format("d{:02}", i % 50);
        fs::create_directories(sub);
        fs::path p = sub / fmt::format("{}{}.txt", name, i);
        std::ofstream(p, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        paths.push_back(p.string());
    }
    return paths;
}

// Runs one search on the calling thread and returns its tallies. The limits (a billion results, 64
// MiB a file, ten minutes) are set far above what the corpus needs, so that they don't cut the
// work being timed.
ContentTallies run_ours(const std::string& query, const std::vector<std::string>& files) {
    ContentJob job;
    job.query = parse_query(query, false);
    job.request.query = query;
    job.request.encoding = "auto";
    job.request.query_id = 1;
    job.request.max_results = 1'000'000'000;
    job.request.max_file_bytes = 64 << 20;
    job.request.time_budget_ms = 600'000;
    job.request.mode = SearchMode::Content;
    job.start_ms = doz::os::monotonic_millis();
    job.candidates = files;
    job.generation = std::make_shared<std::atomic<uint64_t>>(1);
    // Messages are dropped and reported as accepted; the caller uses only the returned tallies.
    job.tx = [](SearchMsg&&) { return true; };
    return run_content_search(std::move(job));
}

void content_figures(const fs::path& dir, int files) {
    auto paths = make_corpus(dir, files);
    uint64_t bytes = 0;
    for (const auto& p : paths)
        bytes += fs::file_size(p);
    fmt::print("corpus: {} files, {:.1f} MiB (UTF-8, UTF-16LE with BOM, GB18030)\n", files,
               bytes / 1048576.0);
    struct Q {
        std::string ours, rg;
    } queries[] = {{"zebraquux", "rg -i -n --no-config zebraquux"},
                   {"regex:zeb[a-z]+q", "rg -i -n --no-config 'zeb[a-z]+q'"}};
    for (const Q& q : queries) {
        std::vector<double> ours, theirs;
        uint64_t hits = 0;
        // Each round runs both searches back to back, so they see much the same machine load.
        for (int rep = 0; rep < 5; ++rep) {
            auto t0 = Clock::now();
            hits = run_ours(q.ours, paths).hits;
            ours.push_back(ms_since(t0));
            std::string cmd = fmt::format("{} {} > /dev/null", q.rg, dir.string());
            t0 = Clock::now();
            // The time includes starting the shell and rg. Only a failure to start the child is
            // reported here; rg's own exit status, such as 1 for no match, is not.
            if (std::system(cmd.c_str()) < 0)
                std::perror("rg");
            theirs.push_back(ms_since(t0));
        }
        double a = median(ours), b = median(theirs);
        fmt::print("content {:<20} ours {:8.1f} ms  rg {:8.1f} ms  ratio {:.2f}  ({} hits)\n",
                   q.ours, a, b, a / b, hits);
    }
}

struct Watched {
    SharedIndex index = make_shared_index();
    Counter generation = make_counter(1);
    std::shared_ptr<std::atomic<int>> rebuilds = std::make_shared<std::atomic<int>>(0);
    std::thread thread;
    explicit Watched(const fs::path& root) {
        SearchConfig settings;
        settings.scope.custom_roots = {root.string()};
        WatchStart s{index, {}, settings, {}, generation, 1, make_flag(), nullptr};
        // The callback holds its own reference to the counter instead of this, so it does not
        // depend on the object's address.
        s.tx = [r = rebuilds](SearchMsg&& m) {
            if (std::holds_alternative<RebuildRequest>(m))
                r->fetch_add(1);
            return true;
        };
        // The thread works on its own copy of s, since the local one ends with the constructor.
        thread = std::thread([s] { index_watcher_thread(s); });
    }
    ~Watched() {
        // The watcher was started with generation 1. Moving the counter on has to come before the
        // join, which waits until the thread has seen the change and returned.
        generation->store(2);
        thread.join();
    }
    uint64_t live() { return index->read()->live(); }
    bool has(const std::string& p) {
        auto r = index->read();
        // Searches from the back, where a just appended entry is found soonest. The deleted check
        // comes first and saves building paths for dead entries.
        for (size_t i = r->entries().size(); i-- > 0;) {
            if (!r->entries()[i].deleted && r->entry_path(i) == p)
                return true;
        }
        return false;
    }
};

void watcher_figures(const fs::path& root, int burst) {
    fs::create_directories(root / "lat");
    Watched w(root);
    // Gives the watcher time to set itself up, so its start does not count in the first latency.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> lat;
    for (int i = 0; i < 20; ++i) {
        std::string p = (root / "lat" / fmt::format("f{}.txt", i)).string();
        auto t0 = Clock::now();
        std::ofstream(p) << "x";
        // The 200 µs sleep and the scan in has() are part of the measured latency and limit its
        // resolution.
        while (!w.has(p))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        lat.push_back(ms_since(t0));
    }
    fmt::print("watcher latency create->indexed: median {:.2f} ms, max {:.2f} ms (20 files)\n",
               median(lat), *std::max_element(lat.begin(), lat.end()));

    const int per_dir = 1000;
    // The folders are made before the clock starts: 100,000 files need b000 to b099.
    for (int d = 0; d < burst / per_dir; ++d)
        fs::create_directories(root / fmt::format("b{:03}", d));
    // Lets the new folders reach the index first, so that before already counts them and the
    // difference holds just the files.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    uint64_t before = w.live();
    auto t0 = Clock::now();
    for (int i = 0; i < burst; ++i) {
        std::ofstream(root / fmt::format("b{:03}", i / per_dir) / fmt::format("f{}", i));
    }
    double create_ms = ms_since(t0);
    // Ends when all files are indexed, when a rebuild is requested, since the count may then never
    // be reached, or 120 s after the first create.
    while (w.live() < before + static_cast<uint64_t>(burst) && w.rebuilds->load() == 0 &&
           ms_since(t0) < 120'000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    double all_ms = ms_since(t0);
    fmt::print(
        "watcher burst: {} creates written in {:.0f} ms, indexed {} in {:.0f} ms "
        "({:.0f} files/s), overflow rebuild requests: {}\n",
        burst, create_ms, w.live() - before, all_ms, (w.live() - before) / (all_ms / 1000.0),
        w.rebuilds->load());
}

}  // namespace

int main(int argc, char** argv) {
    int files = argc > 1 ? std::atoi(argv[1]) : 4000;
    int burst = argc > 2 ? std::atoi(argv[2]) : 100000;
    // base refers into tmp, so tmp has to outlive both figure runs.
    const dtest::TempDir tmp("doz-bench");
    const fs::path& base = tmp.path();
    ::setenv("LOCALAPPDATA", (base / "data").c_str(), 1);
    content_figures(base / "corpus", files);
    // The watched tree lies beside the corpus, not above it, so corpus files don't enter the
    // watcher's counts.
    watcher_figures(base / "tree", burst);
    return 0;
}
