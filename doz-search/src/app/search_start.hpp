#pragma once
// The start of a search over the parts it changes: a new query generation (the older
// search's messages are dropped from then on), the rows emptied, and the query thread
// spawned with the request the query input and the content settings make; and its cancel.
//
// GUI thread only; the thread it starts shares the index, the generation and the sender.

#include "app/search_state.hpp"
#include "query/search.hpp"
#include "settings/search_config.hpp"

namespace doz::search {

void start_search(SearchRun& run, ResultRows& rows, const QueryInput& input,
                  const SearchConfig& config, const IndexState& index,
                  const ContentRun& content_run);

// A new query generation, so the running search's messages are dropped.
void cancel_search(SearchRun& run);

}  // namespace doz::search
