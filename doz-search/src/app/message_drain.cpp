// The workers' messages of one frame and the row cut after them.

#include "app/message_drain.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "doz/utf8.hpp"
#include "index/snapshot.hpp"
#include "watch/index_watcher.hpp"

namespace doz::search {

using std::chrono::seconds;

// Moves worker messages into the rows, the run and the index state, a few per frame, so a flood of
// hits is spread over several frames. Each message carries a query or index generation, and one
// that does not match the number loaded at the start of the pass is consumed without effect. The
// result tells cut_and_order, which works on the same rows, whether new hits need sorting.
bool drain_messages(IndexState& index, SearchRun& run, ResultRows& rows, Timers& timers,
                    const QueryInput& input, const SearchConfig& config,
                    const std::function<SearchInstant()>& now) {
    bool batch_arrived = false;
    uint64_t qid = run.query_generation->load();
    uint64_t gen = index.handle.generation->load();
    for (int n = 0; n < kMessagesPerFrame; ++n) {
        auto r = index.events->try_recv();
        if (!r)
            break;
        SearchMsg& msg = *r.value;
        if (auto* h = std::get_if<Hits>(&msg)) {
            if (h->query_id != qid)
                continue;
            // Row 0 does not exist yet when the list is empty; the loop below adds it, which is
            // why the batch must not be empty.
            if (!rows.selected && !h->hits.empty())
                rows.selected = 0;
            for (auto& hit : h->hits) {
                rows.listed_paths.insert(hit.path);
                rows.results.push_back(std::move(hit));
            }
            batch_arrived = true;
        } else if (auto* p = std::get_if<IndexProgress>(&msg)) {
            if (p->generation != gen)
                continue;
            index.progress_count = p->count;
            if (!p->running)
                index.indexing = false;
        } else if (auto* d = std::get_if<SearchDone>(&msg)) {
            if (d->query_id != qid)
                continue;
            run.searching = false;
            // Or-ing keeps a mark that cut_and_order set earlier, even if the search itself
            // reports a full result.
            run.partial |= d->partial;
            run.last_search_ms = d->elapsed_ms;
            // The count never drops here: 900 already shown and 700 scanned stays 900.
            index.progress_count = std::max(index.progress_count, d->scanned);
            if (rows.sort_column) {
                sort_rows(rows.results, rows.selected, rows.sort_column, rows.sort_desc);
            } else if (rows.results.size() >= 2) {
                // Without a chosen column, rows stay in arrival order while hits stream in and are
                // ordered by score once, at the end.
                sort_rows_by_score(rows.results);
            }
            if (!rows.selected && !rows.results.empty())
                rows.selected = 0;
        } else if (auto* ready = std::get_if<IndexReady>(&msg)) {
            if (ready->generation != gen)
                continue;
            index.indexing = false;
            index.index_count = ready->entries;
            if (ready->walk_errors > 0) {
                run.status = fmt::format("索引阶段跳过 {} 个不可读目录", ready->walk_errors);
                // An index that was itself loaded from a snapshot is not written back.
                if (!ready->from_snapshot)
                    request_snapshot_save(index.handle, true);
            } else if (!ready->from_snapshot) {
                // The ready notice needs at least 3000 ms and a blank query; at 2999 ms the status
                // is left alone.
                if (ready->elapsed_ms >= 3000 && doz::is_blank(input.query)) {
                    run.status = fmt::format("索引就绪：{} 项，用时 {} ms", ready->entries,
                                             ready->elapsed_ms);
                }
                request_snapshot_save(index.handle, true);
            }
            if (!doz::is_blank(input.query))
                run.rerun_query = true;
        } else if (auto* rb = std::get_if<RebuildRequest>(&msg)) {
            if (rb->generation != gen)
                continue;
            // Requests are throttled from the last accepted one: after a rebuild at 0 s, one at 9
            // s is dropped and one at 10 s runs. A dropped request does not move the time.
            if (timers.rebuild_requested_at && now() - *timers.rebuild_requested_at < seconds(10))
                continue;
            timers.rebuild_requested_at = now();
            start_full_rebuild(index.handle, config);
            // The next pass loads the raised number, so hits still queued for the old query no
            // longer match.
            run.query_generation->fetch_add(1);
            run.searching = false;
            rows.clear();
            run.status = fmt::format("{}，已重建索引", rb->reason);
            run.rerun_query = !doz::is_blank(input.query);
        } else if (auto* limited = std::get_if<WatchLimited>(&msg)) {
            if (limited->generation == gen)
                run.status = std::string(kWatchLimitStatus);
        }
    }
    return batch_arrived;
}

void cut_and_order(ResultRows& rows, SearchRun& run, const QueryInput& input,
                   const SearchConfig& config, bool batch_arrived) {
    uint64_t cap = config.content.max_results;
    if (rows.results.size() > cap) {
        // The tail is cut before sorting, so the sort below only sees kept rows. With a limit of
        // 200, 350 rows become 200.
        rows.results.resize(cap);
        run.partial = true;
        if (input.content_mode) {
            rows.listed_paths.clear();
            for (const auto& r : rows.results)
                rows.listed_paths.insert(r.path);
        }
        // A selection in the cut tail, such as row 250 of 200, is dropped; the last step then
        // picks row 0, unless the limit left no rows.
        if (rows.selected && *rows.selected >= rows.results.size())
            rows.selected.reset();
        if (rows.sort_column)
            sort_rows(rows.results, rows.selected, rows.sort_column, rows.sort_desc);
    } else if (batch_arrived && rows.sort_column) {
        sort_rows(rows.results, rows.selected, rows.sort_column, rows.sort_desc);
    }
    if (!rows.selected && !rows.results.empty())
        rows.selected = 0;
}

}  // namespace doz::search
