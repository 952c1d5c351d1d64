#pragma once
// Quick search: for each query a worker thread ("doz-island-search") runs the search
// program `doz-search` from the island's own folder in headless mode, waits at most 5 s
// for it while reading its output, and sends one SearchOutcome back.
//
// Threads: each worker is its own thread with its own child; it sends exactly one
// outcome and ends only once its child is gone.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doz/channel.hpp"
#include "doz/error.hpp"
#include "search/reply.hpp"

namespace doz::dozada {

struct SearchOutcome {
    std::string query;
    std::vector<FileHit> hits;  // empty on every failure
    std::optional<std::string> error;
    uint64_t index_age_secs = 0;  // 0 on every failure
    friend bool operator==(const SearchOutcome&, const SearchOutcome&) = default;
};

inline constexpr int64_t kQuickSearchDeadlineMs = 5000;
inline constexpr int64_t kQuickSearchPollMs = 20;

// {query, no hits, error, 0}.
SearchOutcome search_failed_outcome(std::string_view query, std::string error);

// The search program beside the island's own executable; nullopt when the island's own
// folder is unknown.
std::optional<std::filesystem::path> search_program_path();

// One search against `program` with the given deadline: runs it in JSON mode, waits,
// and reads its reply; a missing program, a time-out, a failed exit or a bad reply each
// give their own error.
SearchOutcome run_quick_search(const std::filesystem::path& program, std::string_view query,
                               uint64_t limit, int64_t deadline_ms = kQuickSearchDeadlineMs);

// The body of "doz-island-search": runs the search against search_program_path() and
// sends the outcome (dropped when the receiver is gone).
void quick_search_worker(Sender<SearchOutcome> sender, std::string query, uint64_t limit);

// Starts one worker thread.
Status start_quick_search(Sender<SearchOutcome> sender, std::string query, uint64_t limit);

// True when application key `a` goes before `b` for the query key `key` (trimmed and
// lower-cased): prefix matches first, then fewer characters, then bytes.
bool compare_search_hits(std::string_view key, std::string_view a, std::string_view b);

}  // namespace doz::dozada
