#pragma once
// How many live index entries each folder holds (at any depth), kept under hashes of the
// folders' exact paths, so that a removed folder holding nothing costs no scan of every
// entry. Entries are only ever appended, so catching up reads only the ones added since.
// A count never falls below the true one: entries marked deleted without being reported
// here (a folder scan) and hash collisions only leave counts too high, which costs a
// scan that finds nothing, never a removal left out.
//
// Threads: owned by one watcher thread; the caller holds the index lock.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "index/search_index.hpp"

namespace doz::search {

class EntryFolders {
  public:
    // Counts the live entries added to `index` since the last call. Call it under the
    // write lock before any edit that reports to `removed`.
    void catch_up(const SearchIndex& index);
    // An entry counted so far was marked deleted.
    void removed(std::string_view path);
    // False only when no live entry lies strictly below folder `dir` (exact bytes;
    // trailing '/' ignored).
    bool may_hold(std::string_view dir) const;

  private:
    // Adds `n` to every folder on the path `folder_slash`, which ends with '/'.
    void add(std::string_view folder_slash, int64_t n);

    size_t seen_ = 0;
    std::unordered_map<uint64_t, int64_t> counts_;
};

}  // namespace doz::search
