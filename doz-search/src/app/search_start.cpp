// The start of a search and its query thread, and its cancel.

#include "app/search_start.hpp"

#include "doz/thread.hpp"

namespace doz::search {

void start_search(SearchRun& run, ResultRows& rows, const QueryInput& input,
                  const SearchConfig& config, const IndexState& index,
                  const ContentRun& content_run) {
    // fetch_add returns the value before the addition, so the 1 is added again: from 4 the counter
    // goes to 5 and this search's id is 5.
    uint64_t id = run.query_generation->fetch_add(1) + 1;
    run.searching = true;
    rows.clear();
    run.partial = false;
    run.status.reset();
    SearchRequest req;
    req.query = input.query;
    req.mode = input.content_mode ? SearchMode::Content : SearchMode::Name;
    req.scope = input.scope;
    req.category = input.category;
    req.encoding = config.content.encoding;
    req.max_results = config.content.max_results;
    req.time_budget_ms = config.content.time_budget_ms;
    // Widened before multiplying, since 4096 MB is already 4294967296 bytes, one more than 32 bits
    // hold.
    req.max_file_bytes = uint64_t(config.content.max_file_size_mb) * 1048576;
    req.query_id = id;
    req.match_case = false;
    (void)doz::spawn_named("", [req = std::move(req), idx = index.handle.index,
                                gen = run.query_generation, tx = index.handle.tx,
                                content = content_run]() mutable {
        // The thread works on its own copy of the request, so typing on does not alter a running
        // search.
        search_query_thread(std::move(req), std::move(idx), std::move(gen), std::move(tx), content);
    });
}

void cancel_search(SearchRun& run) {
    // Does not wait for the query thread, and leaves the rows already listed in place.
    run.query_generation->fetch_add(1);
    run.searching = false;
}

}  // namespace doz::search
