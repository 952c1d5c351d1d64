#pragma once
// The headless name search run straight over the snapshot file. It gives what loading
// the snapshot into an index and scanning that would give (the same rows in the same
// order, the same cap and partial flag, the same refusals) while holding only the part
// of the file being read, which is most of the time of a one-shot query.
//
// One pass reads the file in steps, follows the record lengths and cuts the records into
// chunks, and a few threads read the chunks again on their own and check and match them
// while the pass goes on. Hits are
// merged in record order, so the answer does not depend on the number of threads.

#include <cstdint>
#include <filesystem>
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
// and match (1 scans on the calling thread alone; 0 picks up to 4, at most the cores).
std::optional<SnapshotQueryResult> search_snapshot(const SearchRequest& request,
                                                   const std::filesystem::path& path,
                                                   uint64_t expected_signature,
                                                   unsigned threads = 0);

}  // namespace doz::search
