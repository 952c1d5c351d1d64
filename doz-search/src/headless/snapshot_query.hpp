#pragma once
// The headless name search run straight over the snapshot file. It gives what loading
// the snapshot into an index and scanning that would give (the same rows in the same
// order, the same cap and partial flag, the same refusals) while holding one read
// buffer instead of the whole index, which is most of the time of a one-shot query.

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
// nullopt when read_snapshot would refuse the file.
std::optional<SnapshotQueryResult> search_snapshot(const SearchRequest& request,
                                                   const std::filesystem::path& path,
                                                   uint64_t expected_signature);

}  // namespace doz::search
