#pragma once
// The one message type from the search program's workers to its window (and to the
// headless reader): query results and index events, with the tags 0 to 5 as the
// variant's alternatives.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "message/shared_text.hpp"

namespace doz::search {

struct SearchHit {
    std::optional<uint64_t> line;                             // content mode only
    std::optional<uint64_t> column;                           // content mode only
    std::optional<std::pair<uint64_t, uint64_t>> match_span;  // content mode only
    std::optional<uint64_t> size;
    std::optional<uint64_t> mtime;  // whole seconds since 1970
    // Shared texts: the hits of one file share one buffer for all four.
    SharedText path;
    SharedText preview;
    SharedText name_key;  // name, ASCII lowered
    SharedText dir_key;   // parent folder, ASCII lowered; empty without one
    int32_t score = 0;
    bool from_content = false;
    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct Hits {
    uint64_t query_id = 0;
    std::vector<SearchHit> hits;
};
struct IndexProgress {
    bool running = false;
    uint64_t generation = 0;
    uint64_t count = 0;
};
struct SearchDone {
    bool partial = false;
    uint64_t query_id = 0;
    uint64_t scanned = 0;
    uint64_t hits = 0;
    uint64_t failed = 0;
    uint64_t elapsed_ms = 0;
};
struct IndexReady {
    bool from_snapshot = false;
    uint64_t generation = 0;
    uint64_t entries = 0;
    uint64_t walk_errors = 0;
    uint64_t elapsed_ms = 0;
};
struct RebuildRequest {
    uint64_t generation = 0;
    std::string reason;
};

// The change watcher of `generation` could not watch every folder (the system's limit).
struct WatchLimited {
    uint64_t generation = 0;
};

using SearchMsg =
    std::variant<Hits, IndexProgress, SearchDone, IndexReady, RebuildRequest, WatchLimited>;

}  // namespace doz::search

#include <functional>

#include "doz/channel.hpp"

namespace doz::search {

// The sending side that every worker gets: wraps the window's bounded channel (or the
// headless run's unbounded one). It may block while the channel is full and returns
// false once the receiver is gone; callers ignore a failed send.
using MsgSender = std::function<bool(SearchMsg&&)>;

// A MsgSender over a channel's sending side.
inline MsgSender sender_of(doz::Sender<SearchMsg> tx) {
    return [tx = std::move(tx)](SearchMsg&& msg) mutable { return tx.send(std::move(msg)); };
}

}  // namespace doz::search
