#pragma once
// The content run of a content-mode search: one hit forwarder and 2 to 4 workers that
// scan the candidate files, each taking the next path from the shared list. The run
// obeys the search's cancel generation, its time budget, the size limit per file and
// the cap on results, and returns the tallies for SearchDone.
//
// Threads: run_content_search runs on the search thread and returns after every
// worker and the forwarder have ended; only the forwarder sends Hits.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/content_sink.hpp"
#include "content/hit_queue.hpp"
#include "query/search.hpp"
#include "trace.hpp"

namespace doz::search {

inline constexpr size_t kHitChannelCapacity = 4096;

// The hits of one file go to the forwarder together, which saves a hand-over per hit;
// the queue holds as many batches as keep it at 4096 hits or fewer.
inline constexpr size_t kHitBatchCapacity = kHitChannelCapacity / kPerFileHitLimit;

// Processors clamped to 2..4; 4 when the system reports 0.
unsigned content_worker_count(unsigned processors);

// The content run itself (a ContentRun for search_query_thread).
ContentTallies run_content_search(ContentJob&& job);

namespace content {

// The candidates of one run in selection order. Each worker takes the next path with
// one atomic step, so paths are handed out in order without a queue between threads.
struct PathFeed {
    std::vector<std::string> paths;
    std::atomic<size_t> next{0};

    // The next path not yet taken; nullptr once every path is taken.
    const std::string* take() {
        size_t i = next.fetch_add(1, std::memory_order_relaxed);
        return i < paths.size() ? &paths[i] : nullptr;
    }
    // Paths that no worker took.
    bool untaken() const { return next.load() < paths.size(); }
    size_t index_of(const std::string* path) const {
        return static_cast<size_t>(path - paths.data());
    }
};

// The paths a run keeps handed out ahead of its workers: a run that stops at a path has
// handed out the ones that many beyond it, and only paths past those are cut.
inline constexpr size_t kPathsAhead = 64;

// Shared by the search thread and every worker of one run; fresh for each run.
struct ContentTally {
    std::atomic<uint64_t> scanned{0};
    std::atomic<uint64_t> failed{0};
    std::atomic<uint64_t> claimed{0};
    std::atomic<bool> stop{false};       // set once: every worker stops
    std::atomic<bool> truncated{false};  // a hit was refused at the cap
    // A worker took a path and left it unscanned (cancel, stop or time budget), so
    // the run did not cover every candidate; the first such path's place.
    std::atomic<bool> abandoned{false};
    std::atomic<size_t> first_abandoned{SIZE_MAX};
};

// Whether the run left out paths it never handed out: past kPathsAhead beyond the first
// path a worker left, or, with none left, any path no worker took (every worker ended
// without searching). Paths handed out and left unscanned do not count.
bool feeding_cut(const PathFeed& feed, const ContentTally& tally);

// What one worker thread is given.
struct ContentJob {
    std::shared_ptr<PathFeed> paths;
    HitSender hits_out;  // one batch per file, in line order
    std::string pattern;
    std::vector<std::string> terms;
    RegexList regexes;  // compiled regexes are safe to share between threads
    std::optional<std::string> encoding_label;
    bool auto_encoding = false;
    bool case_sensitive = false;
    uint64_t max_file_bytes = 0;
    uint64_t time_budget_ms = 0;
    uint64_t max_hits = 1;
    uint64_t query_id = 0;
    QueryGeneration query_generation;
    int64_t started_ms = 0;  // monotonic
    std::shared_ptr<ContentTally> tally;
    std::shared_ptr<TraceLog> trace;  // none: lines go through search_trace
};

void content_worker_thread(ContentJob job);

void hit_forwarder_thread(HitReceiver hits, MsgSender tx, uint64_t query_id);

}  // namespace content

}  // namespace doz::search
