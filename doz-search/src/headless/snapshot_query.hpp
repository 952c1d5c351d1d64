#pragma once
// The headless name search run straight over the snapshot file. It gives what loading
// the snapshot into an index and scanning that would give (the same rows in the same
// order, the same cap and partial flag, the same refusals) while holding only the parts
// of the file being read.
//
// The record area is cut into stretches of bytes that a few threads read, check and match
// at once, each from the first record start it finds; one pass then follows the
// length chain from the header through them, reading again any stretch whose guessed start the
// chain does not pass through. Hits are merged in record order, so the answer does not
// depend on the number of threads or the stretch size.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "query/search.hpp"

namespace doz::search {

struct SnapshotQueryResult {
    std::vector<SearchHit> hits;  // in file order, at most max(max_results, 1)
    bool partial = false;
    uint64_t elapsed_ms = 0;
};

// A name search over the computer (category and scope of the request are not applied).
// nullopt when read_snapshot would refuse the file. `threads`: how many threads check
// and match (1 scans on the calling thread alone; 0 picks up to 16, at most the cores and
// one for each MiB of the file).
// `stretch_bytes`: the size of the parts the threads take (0: 64 KiB; tests use tiny
// ones so that records cross their edges).
std::optional<SnapshotQueryResult> search_snapshot(const SearchRequest& request,
                                                   const std::filesystem::path& path,
                                                   uint64_t expected_signature,
                                                   unsigned threads = 0, size_t stretch_bytes = 0);

// The same search started before the caller knows the scope signature and the time
// budget (the settings they come from are read meanwhile): its threads read, check and
// match the records at once, and no row is given before finish() has checked the signature.
class StartedSnapshotSearch {
  public:
    StartedSnapshotSearch(StartedSnapshotSearch&&) noexcept;
    StartedSnapshotSearch& operator=(StartedSnapshotSearch&&) = delete;
    ~StartedSnapshotSearch();  // an unfinished search's threads are stopped and waited for

    // What search_snapshot gives with this signature and time budget (counted from the
    // start, as the matching from then on is).
    std::optional<SnapshotQueryResult> finish(uint64_t expected_signature,
                                              uint64_t time_budget_ms) &&;

    struct Running;
    explicit StartedSnapshotSearch(std::unique_ptr<Running> running);

  private:
    std::unique_ptr<Running> running_;
};

// nullopt when read_snapshot would refuse the file whatever the signature. The request's
// time budget holds until finish() gives one.
std::optional<StartedSnapshotSearch> start_snapshot_search(const SearchRequest& request,
                                                           const std::filesystem::path& path,
                                                           unsigned threads = 0,
                                                           size_t stretch_bytes = 0);

}  // namespace doz::search
