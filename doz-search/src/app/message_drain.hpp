#pragma once
// The frame's pass over the workers' messages: hits of the current query, index progress,
// search ends, index readiness, rebuild requests and the watch limit, each dropped when it
// belongs to an older query or index; then the cut of the rows to the result limit and
// their order. Takes only the parts it changes and reads the rest as const.
//
// GUI thread only.

#include <functional>

#include "app/search_state.hpp"
#include "settings/search_config.hpp"

namespace doz::search {

inline constexpr int kMessagesPerFrame = 4;

// Takes up to kMessagesPerFrame messages; true when hits of the current query came.
bool drain_messages(IndexState& index, SearchRun& run, ResultRows& rows, Timers& timers,
                    const QueryInput& input, const SearchConfig& config,
                    const std::function<SearchInstant()>& now);

// Cuts the rows to the result limit (marking the run partial) and keeps them in the chosen
// order, re-sorting after a new batch; selects the first row when none is.
void cut_and_order(ResultRows& rows, SearchRun& run, const QueryInput& input,
                   const SearchConfig& config, bool batch_arrived);

}  // namespace doz::search
