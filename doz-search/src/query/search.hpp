#pragma once
// One search: the request, the thread body that scans the index in name mode (or
// selects the candidates of a content search), batching of rows and the scope test.
//
// Threads: search_query_thread runs on a short-lived thread of its own; nothing joins
// it. It holds the index's read lock while it scans, and the helper threads of a name
// search end before the lock does.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/scope.hpp"
#include "index/search_index.hpp"
#include "message/search_msg.hpp"
#include "query/categories.hpp"
#include "query/needle.hpp"
#include "query/parse.hpp"

namespace doz::search {

enum class SearchMode { Name, Content };

struct SearchRequest {
    std::string query;     // as typed, not trimmed
    std::string category;  // "all", "other" or a named key; "" behaves as "all"
    std::string encoding;  // content mode only
    SearchScope scope = ComputerScope{};
    uint64_t query_id = 0;
    uint64_t max_results = 0;  // 0 behaves as 1
    uint64_t max_file_bytes = 0;
    uint64_t time_budget_ms = 0;
    SearchMode mode = SearchMode::Name;
    bool match_case = false;
};

using QueryGeneration = std::shared_ptr<std::atomic<uint64_t>>;

// What the content run returns to the search thread.
struct ContentTallies {
    uint64_t processed = 0;
    uint64_t hits = 0;
    uint64_t failed = 0;
    bool stopped_early = false;
    bool truncated = false;
};

// The input of one content run: everything the search thread prepared.
struct ContentJob {
    ParsedQuery query;
    SearchRequest request;
    int64_t start_ms = 0;                 // monotonic instant the content budget counts from
    std::vector<std::string> candidates;  // in entry order
    QueryGeneration generation;
    MsgSender tx;
};
// The content search itself, given by whoever starts content searches; without one a
// content search finds nothing.
using ContentRun = std::function<ContentTallies(ContentJob&&)>;

// The thread body: zero or more Hits, then exactly one SearchDone, all tagged with
// request.query_id. Send failures are ignored. A name search scans the entries in
// chunks on `threads` threads (this one and helpers it starts and joins; 0 picks up to
// 4, at most the cores); the rows, their order and batches, the cap, `partial` and the
// scanned count are those of the scan on one thread.
void search_query_thread(SearchRequest request, SharedIndex index, QueryGeneration generation,
                         MsgSender tx, ContentRun content_run = {}, unsigned threads = 0);

// Whether flush_hits would send: more than 255 rows wait, or some wait and 32 ms have
// passed since `last_flush_ms`. Inline, for callers that ask after every row.
inline bool hits_flush_due(size_t pending, uint64_t last_flush_ms, uint64_t now_ms) {
    return pending > 255 || (pending > 0 && now_ms >= last_flush_ms + 32);
}

// Sends the pending rows as one Hits batch when more than 255 wait or 32 ms have
// passed since `last_flush_ms` (wall clock); returns whether it sent.
bool flush_hits(uint64_t query_id, std::vector<SearchHit>& pending, const MsgSender& tx,
                uint64_t& last_flush_ms);
// The same, with the time the caller read once for hits that arrived together.
bool flush_hits(uint64_t query_id, std::vector<SearchHit>& pending, const MsgSender& tx,
                uint64_t& last_flush_ms, uint64_t now_ms);

// Empties `hits`; the texts of hits that share a buffer (a file's) let it go in one step.
void drop_hits(std::vector<SearchHit>& hits);

// `root` without trailing '/' is `path` or a whole-component prefix of it; an empty
// root contains everything. Exact bytes.
bool path_under(std::string_view path, std::string_view root);

// The desktop folder as UTF-8 text (invalid sequences as U+FFFD).
std::string desktop_dir_text();

// The tests of a name search that follow the category and scope: the ext_filter and
// every term and regex on the name, the path_filter on the path. The terms are prepared
// once (longest first, a wildcard through its longest literal run), so a test allocates
// nothing. Keeps a reference to the query; any thread may test once it is built.
class NameMatcher {
  public:
    explicit NameMatcher(const ParsedQuery& query);
    bool name_passes(std::string_view name) const;
    bool path_passes(std::string_view path) const;
    // A needle found in every name that passes (the rarest term's), for a search over
    // many names at once; nullptr when the query has none.
    const Needle* lead() const;

  private:
    struct Term {
        Needle needle;        // the term, or the longest literal run of a wildcard
        std::string pattern;  // a wildcard pattern, empty for a plain term
    };
    std::vector<Term> terms_;
    Needle path_;
    const ParsedQuery* query_;
};

// A name-mode result row; reads the file's metadata.
SearchHit name_row(const ParsedQuery& query, std::string_view path, std::string_view name);

// The name-mode score of a matching entry.
int32_t name_score(const ParsedQuery& query, std::string_view name, std::string_view path);

// The content skip list as extension hashes.
ExtSet content_skip_set();

}  // namespace doz::search
