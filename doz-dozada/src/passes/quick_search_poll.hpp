#pragma once
// Quick-search scheduling for the panel's search tab: a file search starts once the query
// has stayed unchanged for 300 ms, has at least 2 characters and differs from the one
// shown; one search runs at a time, only its own result is taken, and after 6 s without
// one the tab shows "文件检索超时".
//
// Threads: GUI thread; each search runs on its own worker ("doz-island-search").

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "doz/channel.hpp"
#include "doz/error.hpp"
#include "search/quick_search.hpp"

namespace doz::dozada {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::milliseconds kSearchDebounce{300};
inline constexpr int64_t kSearchTimeoutSecs = 5;  // given up after more than 5 whole seconds
inline constexpr uint64_t kQuickSearchLimit = 50;

// The quick search's state, held by the search tab: the query field, the running search
// and the outcome the tab shows.
struct QuickSearch {
    std::string input;                          // the search box, edited by the panel
    std::optional<Instant> edited_at;           // set by every edit, consumed by the poll
    std::optional<std::string> pending;         // the query of the search in progress
    std::optional<Instant> started_at;          // its start
    std::optional<Receiver<SearchOutcome>> rx;  // its result channel
    std::string last_query;                     // the query whose hits are shown
    std::vector<FileHit> hits;
    std::optional<uint64_t> index_age_secs;
    std::optional<std::string> error;
};

using SearchStarter = std::function<Status(Sender<SearchOutcome>, std::string, uint64_t)>;

// Result, time-out, then debounce and start through `start` (start_quick_search in the
// island). Returns whether what the tab shows changed (the caller redraws).
bool poll_quick_search(QuickSearch& s, Instant now,
                       const SearchStarter& start = start_quick_search);

// The panel edited the query: stamps the edit; below 2 characters the results are cleared
// and a running search is let go.
void search_query_edited(QuickSearch& s, Instant now);

}  // namespace doz::dozada
