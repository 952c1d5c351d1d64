// Measures the search index on a generated tree: build, snapshot write and read, and
// memory per entry. Driven by search_bench.sh, which also times the peers.
//
//   search_bench gen <root> <paths>     make a tree of that many files
//   search_bench gen-deep <root> <paths>
//                                       make a tree shaped like a home folder: a tenth as
//                                       many folders as files, most folders holding a few
//                                       files and some many, paths of about 11
//                                       components, about 43 % of them with Chinese
//   search_bench build <root> <runs>    build the index of <root> (the data folder's
//                                       settings must name it as a custom root) and
//                                       write the snapshot there
//   search_bench index <root> [snapshot]
//                                       one build of the index of <root>, nothing written
//                                       (with `snapshot`: and its snapshot written, as the
//                                       window does after a build): the whole process is
//                                       raced against a walker
//   search_bench index-race <runs> <root> [snapshot]
//                                       whole-process wall and CPU times of `index` and
//                                       of `fdfind -u . <root>`, run in turn
//   search_bench read <runs>            read the snapshot back
//   search_bench scan <runs> <query> [<stretch bytes>]
//                                       the headless scan of the snapshot in-process, by
//                                       number of threads
//   search_bench live <runs> <query>    the window's name search over 1,000,000 indexed
//                                       paths in memory, by number of threads: time to
//                                       the last row
//   search_bench startup <runs> <doz-search>
//                                       whole-process time of a query with no snapshot
//                                       (the start-up and the refusal) against /bin/true
//   search_bench content-gen <root> <files>
//                                       make a corpus of that many files of about 10 KB:
//                                       UTF-8, UTF-16LE (with a byte-order mark), GB18030
//                                       and binary
//   search_bench content <root> <query> [<max results>]
//                                       the content run over every file under <root>,
//                                       as a whole process, with the settings' defaults
//                                       (result cap, file size limit, time budget);
//                                       SEARCH_BENCH_DIGEST=1 adds a digest of the hits
//   search_bench content-race [--before <search_bench>] [--max <n>] <runs> <root>
//                             <query>...
//                                       whole-process wall and CPU times of `content`,
//                                       of the same command of an older build, and of
//                                       `rg -i -m 50 -F -j4`, run in turn
//   search_bench race [--before <doz-search>] <runs> <doz-search> <plocate-db>
//                     <query> <peer-pattern> ...
//                                       whole-process times of our headless query, of the
//                                       same query of an older build, and of
//                                       `plocate -i --limit 50` for each pair, run in
//                                       turn, median of <runs>; then each one's own peak
//                                       resident memory

#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "content/content_run.hpp"
#include "doz/os/clock.hpp"
#include "doz/utf8.hpp"
#include "headless/snapshot_query.hpp"
#include "index/build.hpp"
#include "index/snapshot.hpp"
#include "query/parse.hpp"
#include "query/search.hpp"
#include "settings/search_config.hpp"
#include "sys/gb18030_iconv.hpp"
#include "sys/walk.hpp"

namespace fs = std::filesystem;
using namespace doz::search;

namespace {

// Steady-clock reading in fractional milliseconds. A single value means nothing; the callers here
// subtract two of them, and an adjustment of the system's wall clock between the two cannot bend
// the result.
double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Peak resident memory in bytes (VmHWM).
uint64_t peak_rss() {
    // The line looks like `VmHWM:   5120 kB`: substr(6) drops the six-character label, stoull
    // skips the blanks and stops at the unit, and the factor of 1024 turns the kernel's KiB into
    // bytes (5120 gives 5,242,880).
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    // Zero stands for a status without that line.
    return 0;
}

// Takes its samples by value, so sorting leaves the caller's order alone. For an even count it
// gives the upper of the two middle values: {1, 2, 3, 4} gives 3. There must be at least one
// sample, so the run counts must be 1 or more.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Fills folders of 100 files, 100 folders to a project, until the total is reached: 25,000 files
// make proj0 and proj1 full, and proj2 with 50 folders. The tree is a plain function of the total,
// with no random draw, so the same total gives the same names.
int gen(const fs::path& root, long total) {
    static const char* words[] = {"report",  "notes",  "data",    "image",  "backup", "draft",
                                  "invoice", "photo",  "summary", "readme", "config", "main",
                                  "test",    "budget", "报告",    "照片"};
    constexpr long kWords = sizeof(words) / sizeof(words[0]);
    static const char* exts[] = {"txt", "md",   "jpg", "png", "pdf",  "cpp",
                                 "h",   "docx", "mp3", "zip", "json", ""};
    long made = 0;
    for (long d1 = 0; made < total; ++d1) {
        for (long d2 = 0; d2 < 100 && made < total; ++d2) {
            fs::path dir = root / ("proj" + std::to_string(d1)) / ("dir_" + std::to_string(d2));
            fs::create_directories(dir);
            for (int f = 0; f < 100 && made < total; ++f, ++made) {
                // Stepping by 7 through 16 words visits all of them before repeating, as 7 and 16
                // share no factor. In proj0/dir_0 file 3 takes word 21 % 16 = 5 and extension 39 %
                // 12 = 3: draft_3.png. The serial number keeps the names apart whatever the word.
                std::string name =
                    std::string(words[(made * 7 + d1) % kWords]) + "_" + std::to_string(made);
                // 13 leaves 1 when divided by 12, so the extension moves on by one from file to
                // file. The last entry is empty and yields a name without a dot.
                const char* e = exts[(made * 13 + d2) % 12];
                if (*e)
                    name += std::string(".") + e;
                // Nothing is written to the file, as the index needs only its path. Without
                // O_TRUNC, a second run over the same root leaves existing contents as they are.
                int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (fd >= 0)
                    ::close(fd);
            }
        }
    }
    std::printf("generated %ld files\n", made);
    return 0;
}

// Folders are made by descents from the root that go into an existing child most of the
// time, so the tree is deep and uneven; files per folder follow a log-normal law with a
// median of 4 and a mean of 10.
int gen_deep(const fs::path& root, long total) {
    static const char* ascii[] = {"src",   "docs",  "photos", "backup", "notes", "work",
                                  "music", "build", "2023",   "2024",   "misc",  "data",
                                  "old",   "share", "report", "draft",  "test",  "img"};
    static const char* chinese[] = {"报告", "照片", "文档", "项目", "会议", "资料",
                                    "备份", "音乐", "下载", "工作", "旅行", "合同"};
    static const char* exts[] = {"txt",  "md",   "jpg", "png", "pdf",  "cpp", "h",
                                 "xlsx", "docx", "mp3", "zip", "json", ""};
    // A fixed seed: the same total gives the same tree again with the same standard library. The
    // order of the draws is part of this, so adding or moving one changes all that comes after it.
    std::mt19937_64 rng(20261218);
    // Takes the array by reference, so that std::size still knows its length.
    auto pick = [&](auto& list) {
        return list[std::uniform_int_distribution<size_t>(0, std::size(list) - 1)(rng)];
    };
    // Used for folders and files alike. The Chinese share is drawn per path component, so a deep
    // path nearly always mixes both scripts.
    auto name = [&](long serial) {
        std::string out = std::bernoulli_distribution(0.43)(rng) ? pick(chinese) : pick(ascii);
        out += "_" + std::to_string(serial);
        return out;
    };
    // Children are kept as indices into `folders`, not as pointers, since the vector moves its
    // elements as it grows.
    struct Folder {
        fs::path path;
        std::vector<size_t> children;
        int depth;
    };
    // One folder for ten files, the root included. With fewer than 20 files the count is 1, the
    // loop below does not run and the root takes them all.
    const long folder_count = std::max(1L, total / 10);
    std::vector<Folder> folders{{root, {}, 0}};
    std::uniform_int_distribution<int> target_depth(7, 12);
    // One descent per turn. The folder count is tested again inside the descent, so the last one
    // may stop short of its depth instead of overshooting the count.
    while (static_cast<long>(folders.size()) < folder_count) {
        const int depth = target_depth(rng);
        size_t at = 0;
        for (int d = 0; d < depth && static_cast<long>(folders.size()) < folder_count; ++d) {
            // This reference points into an element of `folders`, so it must not be used after the
            // push_back below, which may move the elements. That is why the child is recorded
            // through `folders[at]` again.
            auto& kids = folders[at].children;
            // Four times in five the descent enters an existing child, which is what makes some
            // branches heavy. The empty test must come first: without children the index range
            // below would wrap round.
            if (!kids.empty() && std::bernoulli_distribution(0.8)(rng)) {
                at = kids[std::uniform_int_distribution<size_t>(0, kids.size() - 1)(rng)];
                continue;
            }
            // The new Folder is built in full from `folders[at]` before push_back can move the
            // storage. The current size serves as its serial number, so folder names do not
            // repeat.
            folders.push_back({folders[at].path / name(static_cast<long>(folders.size())),
                               {},
                               folders[at].depth + 1});
            folders[at].children.push_back(folders.size() - 1);
            // The new folder has no children yet, so the rest of this descent makes a new folder
            // at each step. The first descent, with a depth of 7, therefore lays down a chain of 7
            // folders if the count allows it.
            at = folders.size() - 1;
        }
    }
    // The first parameter is the logarithm of the median, 4. The mean is 4 * exp(1.35² / 2), or
    // about 9.95; changing the spread alone would move the mean and leave the median.
    std::lognormal_distribution<double> per_folder(std::log(4.0), 1.35);
    std::vector<long> counts(folders.size());
    double sum = 0;
    for (auto& c : counts) {
        // The cast rounds down, so a draw below 1 leaves the folder with no files.
        c = static_cast<long>(per_folder(rng));
        sum += static_cast<double>(c);
    }
    long made = 0;
    for (size_t i = 0; i < folders.size(); ++i) {
        // Called even for a folder that gets no files, so the number of folders does not depend on
        // the draws.
        fs::create_directories(folders[i].path);
        // Scales the drawn counts to the wanted total: a draw of 12 with a sum of 3,000 and a
        // total of 1,000 becomes 4. Rounding down keeps the shares from adding up to more than the
        // total.
        long n =
            static_cast<long>(static_cast<double>(counts[i]) * static_cast<double>(total) / sum);
        // The last folder takes what rounding left over, so that the tree holds the asked number
        // of files and not a few less.
        if (i + 1 == folders.size())
            n = total - made;
        for (long f = 0; f < n && made < total; ++f, ++made) {
            std::string file = name(made);
            if (const char* e = pick(exts); *e)
                file += std::string(".") + e;
            int fd = ::open((folders[i].path / file).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    }
    std::printf("generated %ld files in %zu folders\n", made, folders.size());
    return 0;
}

// Times full builds of the index, then full writes of the snapshot from the last index built. The
// given root replaces the custom roots in memory only; the saved settings are not touched.
int build(const fs::path& root, int runs) {
    SearchConfig settings = load_search_config();
    settings.scope.custom_roots = {root.string()};
    std::vector<double> times;
    SharedIndex index;
    for (int r = 0; r < runs; ++r) {
        // A new index for each run, so that each build starts from nothing. The one from the last
        // run stays for the figures and the snapshot below.
        index = make_shared_index();
        double t0 = now_ms();
        // Called directly and not on a thread of its own, so the interval runs until the build
        // function returns.
        index_build_thread(settings, {}, ComputerScope{}, make_flag(), index, make_counter(),
                           make_flag(), 1, {});
        times.push_back(now_ms() - t0);
    }
    // Held to the end of the function, as the snapshot writes go through it too.
    auto reader = index->read();
    uint64_t entries = reader->live();
    std::printf("build_ms %.1f\nentries %llu\nindex_bytes_per_entry %.1f\n", median(times),
                static_cast<unsigned long long>(entries),
                static_cast<double>(reader->memory_bytes()) / static_cast<double>(entries));
    // The signature comes from the settings with the root put in. `read` and `scan` compute theirs
    // from the saved settings alone, so those must name the same root for the two to agree.
    uint64_t sig = scope_signature(settings, list_drives());
    std::vector<double> wt;
    for (int r = 0; r < runs; ++r) {
        double t0 = now_ms();
        auto st = write_snapshot(*reader, snapshot_path(), sig);
        // The time is taken before the result is tested, so the check is no part of it. A failed
        // write ends the command without printing a write time.
        wt.push_back(now_ms() - t0);
        if (!st) {
            std::printf("write failed: %s\n", st.error().message().c_str());
            return 1;
        }
    }
    // The peak is the high-water mark of the whole process: it covers all the builds and writes so
    // far, not the index by itself, and can grow with the number of runs.
    std::printf("snapshot_write_ms %.1f\nsnapshot_bytes %llu\nbuild_peak_rss_per_entry %.1f\n",
                median(wt), static_cast<unsigned long long>(fs::file_size(snapshot_path())),
                static_cast<double>(peak_rss()) / static_cast<double>(entries));
    return 0;
}

// Takes no time of its own: `index_race` starts this command as a process and measures it from
// outside, so start-up and the release of the index at exit count as well.
int index_once(const fs::path& root, bool with_snapshot) {
    SearchConfig settings = load_search_config();
    settings.scope.custom_roots = {root.string()};
    SharedIndex index = make_shared_index();
    index_build_thread(settings, {}, ComputerScope{}, make_flag(), index, make_counter(),
                       make_flag(), 1, {});
    auto reader = index->read();
    std::printf("entries %llu\n", static_cast<unsigned long long>(reader->live()));
    if (with_snapshot) {
        auto st =
            write_snapshot(*reader, snapshot_path(), scope_signature(settings, list_drives()));
        // The entry count is already printed by now; the exit code of 1 is what marks the failed
        // write.
        if (!st) {
            std::printf("write failed: %s\n", st.error().message().c_str());
            return 1;
        }
    }
    return 0;
}

int read(int runs) {
    SearchConfig settings = load_search_config();
    uint64_t sig = scope_signature(settings, list_drives());
    // Read before the first load, so that what the process already used is taken off. The figure
    // printed at the end is the growth of the high-water mark over the loads.
    uint64_t base = peak_rss();
    std::vector<double> times;
    uint64_t live = 0;
    for (int r = 0; r < runs; ++r) {
        double t0 = now_ms();
        // `loaded` lives for one turn of the loop, so an earlier result is released before the
        // next load. The release falls after the time is taken and is not measured.
        auto loaded = read_snapshot(snapshot_path(), sig);
        times.push_back(now_ms() - t0);
        // The variable's presence is enough; its value is not looked at.
        if (std::getenv("BENCH_VERBOSE"))
            std::printf("run %d: %.1f ms\n", r, times.back());
        // A refused snapshot ends the command at once, before `live` is used as a divisor below.
        if (!loaded) {
            std::printf("read refused\n");
            return 1;
        }
        live = loaded->live;
    }
    std::printf("snapshot_read_ms %.1f\nloaded_peak_rss_per_entry %.1f\n", median(times),
                static_cast<double>(peak_rss() - base) / static_cast<double>(live));
    return 0;
}

// Repeats the same request for each thread count in turn. The snapshot's path is handed over anew
// on each call, so whatever search_snapshot does to open it is inside the time.
int scan(int runs, const std::string& query, size_t stretch_bytes) {
    SearchConfig settings = load_search_config();
    uint64_t sig = scope_signature(settings, list_drives());
    SearchRequest req;
    req.query = query;
    req.max_results = 50;
    req.time_budget_ms = settings.content.time_budget_ms;
    for (unsigned threads : {1u, 2u, 4u, 6u, 8u}) {
        std::vector<double> times;
        size_t hits = 0;
        for (int r = 0; r < runs; ++r) {
            double t0 = now_ms();
            auto got = search_snapshot(req, snapshot_path(), sig, threads, stretch_bytes);
            times.push_back(now_ms() - t0);
            if (!got) {
                std::printf("scan refused\n");
                return 1;
            }
            // Kept from the last run only. The request is the same in all runs, so the count is
            // there to compare the thread counts with one another.
            hits = got->hits.size();
        }
        std::printf("scan '%s' threads %u: %.1f ms (%zu hits)\n", query.c_str(), threads,
                    median(times), hits);
    }
    return 0;
}

// Works in memory alone: the paths are made up and no such files are created. Building the index
// is outside the measured interval, which covers the search call and its callbacks.
int live(int runs, const std::string& query) {
    SearchIndex index;
    // A thousand names to a folder: 123456 becomes /data/d123/report_123456.txt.
    for (int i = 0; i < 1'000'000; ++i)
        index.insert("/data/d" + std::to_string(i / 1000) + "/report_" + std::to_string(i) +
                     ".txt");
    SharedIndex shared = make_shared_index(std::move(index));
    SearchRequest req;
    req.query = query;
    req.category = "all";
    req.query_id = 1;
    req.max_results = 1000;
    req.time_budget_ms = 60000;
    // Starts at the same number as the request's query_id, and nothing here changes it while the
    // search runs.
    auto generation = std::make_shared<std::atomic<uint64_t>>(1);
    for (unsigned threads : {1u, 2u, 4u}) {
        std::vector<double> times;
        size_t rows = 0;
        for (int r = 0; r < runs; ++r) {
            // Reset for each run, so the count printed is that of one run and not the sum of them.
            rows = 0;
            double t0 = now_ms();
            // The call itself is timed, so the result is the time until it returns. Only messages
            // that carry hits add rows; the others pass through the callback uncounted.
            search_query_thread(
                req, shared, generation,
                [&](SearchMsg&& m) {
                    if (auto* h = std::get_if<Hits>(&m))
                        rows += h->hits.size();
                    return true;
                },
                {}, threads);
            times.push_back(now_ms() - t0);
        }
        std::printf("live '%s' threads %u: %.1f ms (%zu rows)\n", query.c_str(), threads,
                    median(times), rows);
    }
    return 0;
}

// Writes a corpus that is the same on each call with the same count: the text comes from a
// generator with a fixed seed, and the encoding from the file's number. File 1234 goes to d2 and
// is binary, as 1234 % 5 is 4.
int content_gen(const fs::path& root, long files) {
    static const char* const kWords[] = {"alpha", "report", "notes", "data",  "summary",
                                         "value", "line",   "kappa", "delta", "omega"};
    static const char* const kHan[] = {"报告", "数据", "文件", "检索", "中文", "系统"};
    uint64_t seed = 12345;
    auto next = [&seed] {
        // A linear congruential step, with the overflow of the unsigned product as its modulus.
        // The low bits of such a generator repeat after short periods, so the shift keeps only the
        // upper 31.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 33;
    };
    for (long f = 0; f < files; ++f) {
        fs::path dir = root / ("d" + std::to_string(f / 500));
        fs::create_directories(dir);
        const int kind = static_cast<int>(f % 5);  // 0,1 utf-8; 2 utf-16le; 3 gb18030; 4 binary
        std::string text;
        // The size is tested between lines, so a text ends with a whole line and passes 10,000
        // bytes by less than one line. This counts UTF-8 bytes; the UTF-16 form of a mostly ASCII
        // text comes out larger.
        while (text.size() < 10000) {
            for (int w = 0; w < 8; ++w) {
                uint64_t r = next();
                // The rare word is tested first and comes about once in 3,000 draws, which gives a
                // query with few hits beside the common words. For a draw of 14 the next branch
                // takes 文件 (14 % 7 is 0, 14 % 6 is 2); in a binary file, which gets no Chinese,
                // the same draw gives "summary" (14 % 10 is 4).
                if (r % 3000 == 0)
                    text += "zqxjv ";
                else if (kind != 4 && r % 7 == 0)
                    text += kHan[r % 6];
                else
                    text += kWords[r % 10];
                text += ' ';
            }
            text += '\n';
        }
        std::string bytes;
        // After the byte-order mark each character becomes one 16-bit unit, low byte first: 报,
        // U+62A5, is written as A5 62. One unit is enough because the word lists hold no character
        // above U+FFFF; a word with one would need surrogate pairs here.
        if (kind == 2) {
            bytes = "\xFF\xFE";
            for (char32_t c : doz::Utf8Chars(text)) {
                bytes.push_back(static_cast<char>(c & 0xFF));
                bytes.push_back(static_cast<char>(c >> 8));
            }
        } else if (kind == 3) {
            // If the conversion yields nothing, the file is written as UTF-8 instead.
            bytes = doz::search::sys::gb18030_encode(text).value_or(text);
        } else if (kind == 4) {
            bytes = text;
            // A single NUL in the middle is all that sets this kind apart from plain ASCII text;
            // the length stays the same.
            bytes[bytes.size() / 2] = '\0';
        } else {
            bytes = text;
        }
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement.
        std::ofstream(dir / ("f" + std::to_string(f) + ".txt"), std::ios::binary) << bytes;
    }
    std::printf("generated %ld files\n", files);
    return 0;
}

// First walks the root and lists its files, then hands the whole list to the content search and
// waits for its tallies. `content_race` measures it as a process, so the walk counts in those
// times.
int content_run(const fs::path& root, const std::string& query,
                std::optional<uint64_t> max_results) {
    std::vector<std::string> paths;
    // The walk runs with four threads and the callback appends to one shared list.
    std::mutex mu;
    doz::search::sys::WalkOptions opts;
    opts.roots = {root.string()};
    opts.threads = 4;
    // The callback lets through calls without an item and items of other kinds, and goes on in all
    // cases, so one such call does not end the walk.
    doz::search::sys::walk(opts,
                           [&](int, const doz::search::sys::WalkItem* item, std::string_view) {
                               if (item && item->kind == doz::search::sys::WalkKind::other) {
                                   std::lock_guard lock(mu);
                                   paths.emplace_back(item->path);
                               }
                               return doz::search::sys::WalkStep::Continue;
                           });
    SearchRequest req;
    req.query = query;
    req.encoding = "auto";
    req.query_id = 1;
    // The limits come from a default-made ContentCfg and not from the saved settings, so the
    // user's own configuration does not change the result.
    const ContentCfg defaults;
    req.max_results = max_results.value_or(defaults.max_results);
    // The shift by 20 turns MiB into bytes: 10 gives 10,485,760. The widening to 64 bits comes
    // first, as a 32-bit value would overflow from 4,096 MiB on.
    req.max_file_bytes = uint64_t{defaults.max_file_size_mb} << 20;
    req.time_budget_ms = defaults.time_budget_ms;
    req.mode = SearchMode::Content;
    std::atomic<uint64_t> hits{0};
    doz::search::ContentJob job;
    // The request must be complete by here: the query is parsed from it and the job takes its own
    // copy on the next line.
    job.query = parse_query(req.query, req.match_case);
    job.request = req;
    // Taken after the walk, so the time spent on listing the files lies before the job's start.
    job.start_ms = doz::os::monotonic_millis();
    job.candidates = std::move(paths);
    job.generation = std::make_shared<std::atomic<uint64_t>>(1);
    // With every hit found (no cap), the sum of the hits' hashes tells whether two
    // builds found the same hits, whatever the order the workers delivered them in.
    // Asked for with SEARCH_BENCH_DIGEST, as it costs more than the hits do.
    uint64_t digest = 0;
    // Read once here, not for each hit. Any value will do, even an empty one.
    const bool with_digest = std::getenv("SEARCH_BENCH_DIGEST") != nullptr;
    job.tx = [&hits, &digest, with_digest](SearchMsg&& m) {
        if (auto* h = std::get_if<Hits>(&m)) {
            hits += h->hits.size();
            for (const SearchHit& x : h->hits) {
                if (!with_digest)
                    break;
                std::string key = fmt::format(
                    "{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}", x.path, x.line.value_or(0),
                    x.column.value_or(0), x.match_span ? x.match_span->first : 0,
                    x.match_span ? x.match_span->second : 0, x.preview, x.name_key, x.dir_key,
                    x.size.value_or(0), x.mtime.value_or(0));
                // Unsigned addition wraps without harm, and unlike an exclusive or it does not let
                // two equal hits cancel out. std::hash may differ between standard libraries, so
                // compare digests only between builds that use the same one.
                digest += std::hash<std::string>{}(key) + (x.from_content ? 1 : 0) +
                          static_cast<uint64_t>(x.score);
            }
        }
        return true;
    };
    ContentTallies t = run_content_search(std::move(job));
    // Printed once run_content_search has returned. The digest is 0 if it was not asked for.
    std::printf(
        "%llu hits in %llu files, digest %016llx\n", static_cast<unsigned long long>(hits.load()),
        static_cast<unsigned long long>(t.processed), static_cast<unsigned long long>(digest));
    return 0;
}

// One whole run of a program, its output thrown away: wall milliseconds and peak
// resident memory in KiB.
struct Run {
    // From just before the spawn until the child has been waited for, so starting and ending the
    // process are included.
    double ms = 0;
    // As wait4 reports it, in KiB on Linux; see `own_peak_kib` for what this figure also covers.
    long max_rss_kib = 0;
    // User and system time together, over all threads, so it can exceed the wall time of a
    // parallel program.
    double cpu_ms = 0;
};

Run run_once(const std::vector<std::string>& argv) {
    // The pointers borrow the strings of `argv`, which must stay alive until the spawn. The list
    // has to end with a null pointer.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams go to /dev/null in the child, so neither a terminal nor a pipe slows one
    // program more than the other.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    double t0 = now_ms();
    // A bare name such as `rg` is looked up in PATH, while one with a slash is used as it stands.
    // The child gets this process's environment, which is how `startup` passes on its data folder.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without one of its programs a comparison has no meaning, so the whole bench ends here.
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(1);
    }
    // Collected but not looked at: a run counts whatever it ends with, such as the refused query
    // that `startup` measures.
    int status = 0;
    // wait4 fills this for the one child waited for, where getrusage would add up all the children
    // so far.
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    auto tv_ms = [](const timeval& tv) { return tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0; };
    return Run{now_ms() - t0, ru.ru_maxrss, tv_ms(ru.ru_utime) + tv_ms(ru.ru_stime)};
}

// Peak resident memory of a program's own image in KiB: its VmHWM, read while it stands
// stopped at its exit. The ru_maxrss of a spawned child is no use here, as it also keeps
// the high-water mark of the image it was started from before the exec, which is this
// bench's own few MiB and hides any smaller figure. -1 when it cannot be read.
long own_peak_kib(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A plain fork and not posix_spawn, since the child has to ask to be traced between the fork
    // and the exec.
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    // The child silences its output, asks to be traced and runs the program. If the exec fails it
    // exits with 127 without having stopped, so the parent's loop is not entered and the result
    // stays -1.
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    long peak = -1;
    int status = 0;
    bool first = true;
    // Each turn handles one stop and lets the child go on; the loop ends when the child has exited
    // or was killed.
    while (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        // A signal meant for the program is handed back to it by the PTRACE_CONT at the end of the
        // turn. Tracing stops are set to 0 instead, since a delivered SIGTRAP would kill a program
        // that does not handle it.
        int sig = WSTOPSIG(status);
        if (first && sig == SIGTRAP) {  // the stop after the exec
            // Options can be set only while the child is stopped, and this is the first such
            // moment. They ask for one more stop at the exit, and have the child killed should
            // this bench end first.
            first = false;
            sig = 0;
            ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                     reinterpret_cast<void*>(long{PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL}));
        } else if (sig == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
            // The event's number sits above the usual 16 bits of the wait status. At this stop the
            // program's memory is still in place; once it has exited, its status file has no VmHWM
            // line left.
            sig = 0;
            std::ifstream f("/proc/" + std::to_string(pid) + "/status");
            std::string line;
            while (std::getline(f, line))
                if (line.rfind("VmHWM:", 0) == 0)
                    peak = std::stol(line.substr(6));
        }
        ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(long{sig}));
    }
    return peak;
}

// The whole line as the kernel gives it, or an empty string if it cannot be read. The races print
// it before and after, so that a busy machine shows beside the results.
std::string load_average() {
    std::ifstream f("/proc/loadavg");
    std::string line;
    std::getline(f, line);
    return line;
}

// Splits at blanks and drops empty pieces: in "a  b" the second blank is found at its own start,
// adds nothing, and the result is {"a", "b"}.
std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find(' ', i);
        if (j == std::string::npos)
            j = text.size();
        if (j > i)
            out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

int startup(int runs, const std::string& prog) {
    // The process id in the name keeps two benches running at once from sharing, and removing, one
    // folder.
    fs::path empty =
        fs::temp_directory_path() / ("search-bench-empty-" + std::to_string(::getpid()));
    fs::create_directories(empty);
    ::setenv("LOCALAPPDATA", empty.c_str(), 1);
    // /bin/true does next to nothing, so its time shows what starting and waiting for a process
    // costs by itself.
    std::vector<std::string> ours = {prog, "--query", "x"}, peer = {"/bin/true"};
    std::vector<double> ours_ms, peer_ms;
    // An untimed run first, so that loading the program from disk does not fall on the first
    // sample.
    run_once(ours);
    for (int r = 0; r < runs; ++r) {
        ours_ms.push_back(run_once(ours).ms);
        peer_ms.push_back(run_once(peer).ms);
    }
    // This starts the program once more, so it has to come before the empty folder is removed.
    const long ours_rss = own_peak_kib(ours);
    fs::remove_all(empty);
    std::printf("start-up (no snapshot): %.1f ms, peak %ld KiB; /bin/true %.1f ms (median of %d)\n",
                median(ours_ms), ours_rss, median(peer_ms), runs);
    return 0;
}

struct RaceArgs {
    int runs = 0;
    std::string before;  // an older doz-search; empty: none
    std::string prog;
    std::string db;
    // Query and peer pattern in turn, so the length is even; `race_args` refuses an odd one.
    std::vector<std::string> pairs;
};

int race(const RaceArgs& args) {
    // Keeps the ready command lines of one query together with the samples they gather, so the
    // timed loop builds no arguments.
    struct Query {
        std::vector<std::string> ours, before, peer;
        std::string label;
        std::vector<double> ours_ms, before_ms, peer_ms;
        long ours_peak = 0, before_peak = 0, peer_peak = 0;
    };
    const bool with_before = !args.before.empty();
    std::vector<Query> queries;
    for (size_t i = 0; i + 1 < args.pairs.size(); i += 2) {
        Query q;
        q.label = args.pairs[i];
        q.ours = {args.prog, "--query", args.pairs[i], "--limit", "50"};
        // Built in any case, but run only if an older program was given.
        q.before = {args.before, "--query", args.pairs[i], "--limit", "50"};
        q.peer = {"plocate", "-i", "--limit", "50", "-d", args.db};
        // The pattern comes as one argument and is split, so "tax 2024" reaches plocate as two
        // patterns, while our own query stays one string.
        for (const std::string& w : split_words(args.pairs[i + 1]))
            q.peer.push_back(w);
        queries.push_back(std::move(q));
    }
    std::printf("load before: %s\n", load_average().c_str());
    for (Query& q : queries) {  // warm the caches
        run_once(q.ours);
        run_once(q.peer);
        if (with_before)
            run_once(q.before);
    }
    // The rounds are the outer loop, so a slow change in the machine's load spreads over all
    // queries and programs instead of falling on one of them.
    for (int r = 0; r < args.runs; ++r) {
        for (Query& q : queries) {
            if (with_before)
                q.before_ms.push_back(run_once(q.before).ms);
            q.ours_ms.push_back(run_once(q.ours).ms);
            q.peer_ms.push_back(run_once(q.peer).ms);
        }
    }
    // Memory apart from the timed runs, as the stops it takes would add to their times.
    for (Query& q : queries) {
        // The most of three runs, starting from 0: a measurement that failed with -1 cannot lower
        // it.
        for (int r = 0; r < 3; ++r) {
            q.ours_peak = std::max(q.ours_peak, own_peak_kib(q.ours));
            q.peer_peak = std::max(q.peer_peak, own_peak_kib(q.peer));
            if (with_before)
                q.before_peak = std::max(q.before_peak, own_peak_kib(q.before));
        }
    }
    std::printf("%-16s %9s %9s %10s %7s %7s %10s %10s %10s\n", "query (--limit 50)", "before ms",
                "ours ms", "plocate ms", "ratio", "before", "ours peak", "before pk", "plocate pk");
    // Sums of logarithms for the geometric mean, in which a ratio of 0.5 and one of 2 balance out
    // to 1; their arithmetic mean would be 1.25.
    double log_sum = 0, log_before = 0;
    for (const Query& q : queries) {
        double a = median(q.ours_ms), b = median(q.peer_ms);
        double z = with_before ? median(q.before_ms) : 0;
        // The floor of 0.001 ms keeps the division and the logarithm finite.
        double ratio = a / std::max(b, 0.001);
        log_sum += std::log(ratio);
        log_before += with_before ? std::log(z / std::max(b, 0.001)) : 0;
        std::printf("%-16s %9.1f %9.1f %10.1f %7.2f %7.2f %6ld KiB %6ld KiB %6ld KiB\n",
                    q.label.c_str(), z, a, b, ratio, z / std::max(b, 0.001), q.ours_peak,
                    q.before_peak, q.peer_peak);
    }
    const auto n = static_cast<double>(queries.size());
    std::printf(
        "geometric mean of ours/plocate: %.2f, before/plocate: %.2f (%zu queries, median of %d "
        "interleaved runs; peaks are each program's own VmHWM, the most of 3 runs)\n",
        std::exp(log_sum / n), with_before ? std::exp(log_before / n) : 0.0, queries.size(),
        args.runs);
    std::printf("load after: %s\n", load_average().c_str());
    return 0;
}

std::optional<RaceArgs> race_args(const std::vector<std::string>& a) {
    RaceArgs out;
    size_t i = 0;
    if (a.size() >= 2 && a[0] == "--before") {
        out.before = a[1];
        i = 2;
    }
    // Three fixed arguments and at least one pair must follow the option. `--before old 11 prog db
    // q p` has 7 words and i = 2, which leaves 2 for the pairs. The size is tested first, as the
    // unsigned subtraction would wrap on a short list.
    if (a.size() < i + 5 || (a.size() - i - 3) % 2 != 0)
        return std::nullopt;
    out.runs = std::stoi(a[i]);
    out.prog = a[i + 1];
    out.db = a[i + 2];
    out.pairs.assign(a.begin() + static_cast<long>(i) + 3, a.end());
    return out;
}

// Starts this same executable again with `index`, so that both sides are measured as whole
// processes, each with a fresh heap.
int index_race(const std::string& self, int runs, const std::string& root, bool with_snapshot) {
    std::vector<std::string> ours = {self, "index", root};
    if (with_snapshot)
        ours.push_back("snapshot");
    // The pattern `.` matches all names and -u lifts the ignore rules, so the peer walks the full
    // tree.
    const std::vector<std::string> peer = {"fdfind", "-u", ".", root};
    std::printf("load before: %s\n", load_average().c_str());
    // One untimed run of each fills the file system caches before the rounds begin.
    run_once(ours);
    run_once(peer);
    std::vector<double> ow, pw, oc, pc, ratios;
    long ours_rss = 0, peer_rss = 0;
    for (int r = 0; r < runs; ++r) {
        Run a = run_once(ours);
        Run b = run_once(peer);
        ow.push_back(a.ms);
        oc.push_back(a.cpu_ms);
        pw.push_back(b.ms);
        pc.push_back(b.cpu_ms);
        // Each pair ran back to back, so its ratio is less touched by drifting load. The median of
        // these can differ from the ratio of the medians: 10, 20, 30 against 10, 10, 30 gives 1
        // here, but 20 / 10 = 2 there.
        ratios.push_back(a.ms / std::max(b.ms, 0.001));
        ours_rss = std::max(ours_rss, a.max_rss_kib);
        peer_rss = std::max(peer_rss, b.max_rss_kib);
    }
    std::printf("%-10s %9s %9s %12s\n", "", "wall ms", "cpu ms", "peak");
    std::printf("%-10s %9.1f %9.1f %8ld KiB\n", with_snapshot ? "+snapshot" : "index", median(ow),
                median(oc), ours_rss);
    std::printf("%-10s %9.1f %9.1f %8ld KiB\n", "fdfind -u", median(pw), median(pc), peer_rss);
    std::printf(
        "ours/fdfind: wall %.2f (median of the pairs' ratios %.2f), cpu %.2f (median of %d "
        "interleaved runs)\n",
        median(ow) / std::max(median(pw), 0.001), median(ratios),
        median(oc) / std::max(median(pc), 0.001), runs);
    std::printf("load after: %s\n", load_average().c_str());
    return 0;
}

struct ContentRaceArgs {
    int runs = 0;
    std::string before;       // an older search_bench; empty: none
    // Kept as text, since it is only passed on to the `content` command line.
    std::string max_results;  // empty: the settings' default
    std::string root;
    std::vector<std::string> queries;
};

// For each query, warms up with one untimed run of each program and then times them in turn. The
// older build's figures appear in the table but do not enter the ratios or the geometric means.
int content_race(const std::string& self, const ContentRaceArgs& args) {
    std::printf("load before: %s\n", load_average().c_str());
    std::printf("%-12s %9s %9s %9s %9s %9s %9s %7s %7s\n", "query", "main ms", "ours ms", "rg ms",
                "main cpu", "ours cpu", "rg cpu", "wall", "cpu");
    double log_wall = 0, log_cpu = 0;
    for (const std::string& q : args.queries) {
        std::vector<std::string> ours = {self, "content", args.root, q};
        std::vector<std::string> old = {args.before, "content", args.root, q};
        // Both builds get the same cap; with none given, each falls back on its own built-in
        // default.
        if (!args.max_results.empty()) {
            ours.push_back(args.max_results);
            old.push_back(args.max_results);
        }
        // The `--` ends the options, so a query that starts with a dash is still taken as the
        // pattern. -F makes it a literal string, and -m 50 limits the matches per file, not in
        // total.
        std::vector<std::string> peer = {"rg", "-i", "-m", "50", "-F", "-j4", "--", q, args.root};
        const bool with_old = !args.before.empty();
        run_once(ours);
        run_once(peer);
        if (with_old)
            run_once(old);
        std::vector<double> ow, pw, oc, pc, bw, bc;
        for (int r = 0; r < args.runs; ++r) {
            if (with_old) {
                Run z = run_once(old);
                bw.push_back(z.ms);
                bc.push_back(z.cpu_ms);
            }
            Run a = run_once(ours);
            Run b = run_once(peer);
            ow.push_back(a.ms);
            oc.push_back(a.cpu_ms);
            pw.push_back(b.ms);
            pc.push_back(b.cpu_ms);
        }
        double w = median(ow) / std::max(median(pw), 0.001);
        double c = median(oc) / std::max(median(pc), 0.001);
        log_wall += std::log(w);
        log_cpu += std::log(c);
        std::printf("%-12s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %7.2f %7.2f\n", q.c_str(),
                    with_old ? median(bw) : 0.0, median(ow), median(pw),
                    with_old ? median(bc) : 0.0, median(oc), median(pc), w, c);
    }
    auto n = static_cast<double>(args.queries.size());
    std::printf("geometric mean ours/rg: wall %.2f, cpu %.2f (median of %d interleaved runs)\n",
                std::exp(log_wall / n), std::exp(log_cpu / n), args.runs);
    std::printf("load after: %s\n", load_average().c_str());
    return 0;
}

std::optional<ContentRaceArgs> content_race_args(std::vector<std::string> a) {
    ContentRaceArgs out;
    size_t i = 0;
    // Options come in pairs of name and value, in either order, before the fixed arguments. An
    // unknown one refuses the whole line.
    for (; i + 1 < a.size() && a[i].starts_with("--"); i += 2) {
        if (a[i] == "--before")
            out.before = a[i + 1];
        else if (a[i] == "--max")
            out.max_results = a[i + 1];
        else
            return std::nullopt;
    }
    // A run count, a root and at least one query must remain: `--max 100 5 /src foo` stops at i =
    // 2 with exactly three left.
    if (a.size() < i + 3)
        return std::nullopt;
    out.runs = std::stoi(a[i]);
    out.root = a[i + 1];
    out.queries.assign(a.begin() + static_cast<long>(i) + 2, a.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Without the program's name, so a[0] is the command. The tests below check the size first,
    // which keeps a[0] from being read when there are no arguments.
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 3 && a[0] == "gen")
        return gen(a[1], std::stol(a[2]));
    if (a.size() == 3 && a[0] == "gen-deep")
        return gen_deep(a[1], std::stol(a[2]));
    if (a.size() == 3 && a[0] == "build")
        return build(a[1], std::stoi(a[2]));
    // The third word must be exactly `snapshot`; with another one the line matches nothing and
    // ends at the usage text.
    if ((a.size() == 2 || (a.size() == 3 && a[2] == "snapshot")) && a[0] == "index")
        return index_once(a[1], a.size() == 3);
    if ((a.size() == 3 || (a.size() == 4 && a[3] == "snapshot")) && a[0] == "index-race")
        return index_race(argv[0], std::stoi(a[1]), a[2], a.size() == 4);
    if (a.size() == 2 && a[0] == "read")
        return read(std::stoi(a[1]));
    // Without the last argument the stretch size is passed as 0.
    if ((a.size() == 3 || a.size() == 4) && a[0] == "scan")
        return scan(std::stoi(a[1]), a[2], a.size() == 4 ? std::stoul(a[3]) : 0);
    if (a.size() == 3 && a[0] == "live")
        return live(std::stoi(a[1]), a[2]);
    if (a.size() == 3 && a[0] == "content-gen")
        return content_gen(a[1], std::stol(a[2]));
    if ((a.size() == 3 || a.size() == 4) && a[0] == "content")
        return content_run(
            a[1], a[2], a.size() == 4 ? std::optional<uint64_t>(std::stoull(a[3])) : std::nullopt);
    // If the arguments do not parse, control falls through the later tests to the usage text;
    // `race` below does the same.
    if (a.size() >= 4 && a[0] == "content-race") {
        if (auto args = content_race_args(std::vector<std::string>(a.begin() + 1, a.end())))
            return content_race(argv[0], *args);
    }
    if (a.size() == 3 && a[0] == "startup")
        return startup(std::stoi(a[1]), a[2]);
    if (a.size() >= 2 && a[0] == "race") {
        if (auto args = race_args(std::vector<std::string>(a.begin() + 1, a.end())))
            return race(*args);
    }
    std::fprintf(
        stderr,
        "usage: search_bench gen <root> <n> | gen-deep <root> <n> | build <root> <runs> | index "
        "<root> "
        "[snapshot] | index-race <runs> <root> [snapshot] | read <runs> | "
        "scan <runs> "
        "<query> [<stretch bytes>] | live <runs> <query> | startup <runs> <doz-search> | race "
        "<runs> "
        "[--before <doz-search>] <runs> <doz-search> <plocate-db> (<query> <peer-pattern>)...\n");
    // 2 marks a wrong command line, apart from the 1 that a failed command returns.
    return 2;
}
