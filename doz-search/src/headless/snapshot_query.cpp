#include "headless/snapshot_query.hpp"

#include <chrono>
#include <string>
#include <unordered_set>

#include "doz/utf8.hpp"
#include "index/search_index.hpp"
#include "index/snapshot.hpp"

namespace doz::search {

std::optional<SnapshotQueryResult> search_snapshot(const SearchRequest& request,
                                                   const std::filesystem::path& path,
                                                   uint64_t expected_signature) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto records = SnapshotRecords::open(path, expected_signature);
    if (!records)
        return std::nullopt;
    auto ms_since = [](Clock::time_point t) {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
    };

    SnapshotQueryResult result;
    const bool blank = trim_white_space(request.query).empty();
    ParsedQuery q = parse_query(request.query, request.match_case);
    NameMatcher matcher(q);
    const uint64_t cap = std::max<uint64_t>(request.max_results, 1);
    // A path repeated in the file is one entry of the index: only its first record counts.
    std::unordered_set<std::string> emitted;
    bool matching = !blank;
    bool complete = true;
    uint64_t arena_bytes = 0;
    const auto scan_start = Clock::now();
    for (uint64_t r = 0; r < records->count(); ++r) {
        // Every record is read and checked, also after the last hit: a file that the
        // index loader would refuse gives no answer at all.
        auto text = records->next();
        if (!text)
            return std::nullopt;
        if (!matching)
            continue;
        if (r % 4096 == 0 && ms_since(scan_start) >= request.time_budget_ms) {
            complete = false;
            matching = false;
            continue;
        }
        arena_bytes += text->size();
        if (arena_bytes > kArenaLimit)
            continue;  // beyond what an index can hold
        std::string_view name = path_name(*text);
        if (!matcher.name_passes(name) || !matcher.path_passes(*text))
            continue;
        if (!emitted.emplace(*text).second)
            continue;
        result.hits.push_back(name_row(q, *text, name));
        if (result.hits.size() >= cap) {
            complete = false;
            matching = false;
        }
    }
    result.partial = !blank && !complete;
    result.elapsed_ms = blank ? 0 : ms_since(started);
    return result;
}

}  // namespace doz::search
