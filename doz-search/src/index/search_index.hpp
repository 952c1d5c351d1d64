#pragma once
// The in-memory index of file paths: one byte arena holding every path back to back,
// one fixed-size IndexEntry per path, and an open-addressing table from path hash to
// entry. Removal only marks entries deleted; nothing is ever moved or compacted.
//
// Threads: SearchIndex has no locking of its own; share it through LockedIndex.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

#include "index/pod_buffer.hpp"
#include "sys/zeroed_pages.hpp"

namespace doz::search {

struct IndexEntry {
    uint32_t path_off = 0;
    uint32_t path_len = 0;
    uint32_t name_off = 0;  // always path_off + path_len - name_len
    uint32_t name_len = 0;
    uint32_t ext_hash = 0;
    bool deleted = false;
};

inline constexpr uint64_t kFnvOffset64 = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnvPrime64 = 0x100000001b3ull;
inline constexpr uint32_t kEmptyExtHash = 0x84222325u;
inline constexpr uint64_t kArenaLimit = 0xFFFFFFFFull;

// FNV-1a-64 over the bytes.
uint64_t fnv1a64(std::string_view bytes, uint64_t basis = kFnvOffset64);
// Extension hash: ASCII-lowercased FNV-1a-64, low 32 bits.
uint32_t ext_hash(std::string_view ext);
// The text after the last '/' (the whole path without one; empty after a trailing '/').
std::string_view path_name(std::string_view path);
// The ext_hash an entry with this name carries: 0 without a '.', else the hash of the
// text after the last '.'.
uint32_t name_ext_hash(std::string_view name);

// Paths back to back with what an insert computes for each (path hash, name length,
// extension hash), made ahead by the threads that find the paths so that the writer
// under the lock only places them.
struct PreparedPaths {
    std::vector<char> bytes;
    std::vector<uint32_t> ends;  // where each path ends in bytes
    std::vector<uint64_t> hashes;
    std::vector<uint32_t> name_lens;
    std::vector<uint32_t> ext_hashes;

    size_t size() const { return ends.size(); }
    std::string_view path(size_t i) const {
        const uint32_t from = i == 0 ? 0 : ends[i - 1];
        return {bytes.data() + from, ends[i] - from};
    }
    // `name_len` and `ext_hash` must be those of path_name(path).
    void add(std::string_view path, uint64_t hash, uint32_t name_len, uint32_t ext_hash) {
        bytes.insert(bytes.end(), path.begin(), path.end());
        ends.push_back(static_cast<uint32_t>(bytes.size()));
        hashes.push_back(hash);
        name_lens.push_back(name_len);
        ext_hashes.push_back(ext_hash);
    }
    void clear() {
        bytes.clear();
        ends.clear();
        hashes.clear();
        name_lens.clear();
        ext_hashes.clear();
    }
};

class SearchIndex {
  public:
    // `arena_limit` exists so tests can reach the limit without 4 GiB of paths.
    explicit SearchIndex(uint64_t arena_limit = kArenaLimit);

    // Adds a live entry unless the path is empty, already live with the same bytes,
    // or would end beyond the arena limit.
    void insert(std::string_view path);
    // Marks the live entry with exactly these bytes deleted.
    bool remove(std::string_view path);
    // Marks every live entry strictly below folder `dir` deleted (exact bytes).
    void remove_prefix(std::string_view dir);

    std::string_view entry_path(size_t i) const {
        const IndexEntry& e = entries_[i];
        return {arena_.data() + e.path_off, e.path_len};
    }
    std::string_view entry_name(size_t i) const {
        const IndexEntry& e = entries_[i];
        return {arena_.data() + e.name_off, e.name_len};
    }
    // All entries in entry order, deleted ones included.
    std::span<const IndexEntry> entries() const { return {entries_.data(), entries_.size()}; }
    uint64_t live() const { return live_; }
    // Bytes held: arena, entries and table capacities (for the memory figures).
    size_t memory_bytes() const;

    // Bulk loading (the snapshot reader): room for `entries` paths of `bytes` bytes.
    void reserve(size_t entries, size_t bytes);
    // Insert with a path hash computed by the caller (fnv1a64(path)).
    void insert_hashed(std::string_view path, uint64_t hash);
    // Inserts the paths in their order, each as insert() would.
    void insert_prepared(const PreparedPaths& paths);

  private:
    // entry+1, or 0; `free_slot` (when given) gets the empty slot the probe ended at.
    uint32_t find_live(std::string_view path, uint64_t hash, size_t* free_slot = nullptr) const;
    void insert_entry(std::string_view path, uint64_t hash, uint32_t name_len, uint32_t ext_hash);
    void prefetch(uint64_t hash) const;
    void table_add(uint32_t tag, uint32_t entry);
    void table_grow();

    uint64_t arena_limit_;
    PodBuffer<char> arena_;
    PodBuffer<IndexEntry> entries_;
    // Slot = (tag << 32) | (entry index + 1); 0 is empty. Every entry ever inserted
    // keeps its slot, so a lookup walks past deleted ones.
    // The slots, zero (empty) when made.
    class Slots {
      public:
        Slots() = default;
        explicit Slots(size_t n) : pages_(n * sizeof(uint64_t)), n_(n) {}
        uint64_t& operator[](size_t i) { return static_cast<uint64_t*>(pages_.data())[i]; }
        uint64_t operator[](size_t i) const {
            return static_cast<const uint64_t*>(pages_.data())[i];
        }
        size_t size() const { return n_; }
        const uint64_t* data() const { return static_cast<const uint64_t*>(pages_.data()); }

      private:
        sys::ZeroedPages pages_;
        size_t n_ = 0;
    };
    Slots table_;
    uint32_t table_bits_ = 0;
    uint64_t live_ = 0;
};

// The reader-writer lock that contains one index, with the poisoned mark that a
// writer leaving by an exception sets.
class LockedIndex {
  public:
    explicit LockedIndex(SearchIndex index = SearchIndex()) : index_(std::move(index)) {}

    class Reader {
      public:
        const SearchIndex& operator*() const { return *index_; }
        const SearchIndex* operator->() const { return index_; }
        bool poisoned() const { return poisoned_; }

      private:
        friend class LockedIndex;
        Reader(std::shared_lock<std::shared_mutex> lock, const SearchIndex* index, bool poisoned)
            : lock_(std::move(lock)), index_(index), poisoned_(poisoned) {}
        std::shared_lock<std::shared_mutex> lock_;
        const SearchIndex* index_;
        bool poisoned_;
    };

    class Writer {
      public:
        ~Writer();
        Writer(Writer&&) = default;
        SearchIndex& operator*() const { return *owner_->index_ptr(); }
        SearchIndex* operator->() const { return owner_->index_ptr(); }
        bool poisoned() const { return poisoned_; }

      private:
        friend class LockedIndex;
        Writer(std::unique_lock<std::shared_mutex> lock, LockedIndex* owner, bool poisoned);
        std::unique_lock<std::shared_mutex> lock_;
        LockedIndex* owner_;
        bool poisoned_;
        int exceptions_at_entry_;
    };

    Reader read() const {
        std::shared_lock lock(mu_);
        return Reader(std::move(lock), &index_, poisoned_.load());
    }
    Writer write() {
        std::unique_lock lock(mu_);
        return Writer(std::move(lock), this, poisoned_.load());
    }
    // The write lock when no one holds the lock now; nothing otherwise.
    std::optional<Writer> try_write() {
        std::unique_lock lock(mu_, std::try_to_lock);
        if (!lock.owns_lock())
            return std::nullopt;
        return Writer(std::move(lock), this, poisoned_.load());
    }
    void poison() { poisoned_.store(true); }

  private:
    SearchIndex* index_ptr() { return &index_; }
    mutable std::shared_mutex mu_;
    SearchIndex index_;  // guarded by mu_
    std::atomic<bool> poisoned_{false};
};

using SharedIndex = std::shared_ptr<LockedIndex>;

inline SharedIndex make_shared_index(SearchIndex index = SearchIndex()) {
    return std::make_shared<LockedIndex>(std::move(index));
}

}  // namespace doz::search
