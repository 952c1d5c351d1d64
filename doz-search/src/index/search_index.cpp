/*
 * Appends each path's bytes to the arena, describes them in an entry and files that entry's index
 * in a linearly probed hash table. The insert methods differ in who computes the hash, name length
 * and extension hash, but all meet in insert_entry, which asks find_live for a live duplicate
 * before it changes anything. Removal flags the entry and leaves its slot filled, because an
 * emptied slot would cut short the probes that pass through it. A writer that leaves by an
 * exception marks the shared index poisoned while it still holds the lock.
 */
#include "index/search_index.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

namespace doz::search {

namespace {

constexpr size_t kInitialArenaBytes = 1 << 20;
constexpr size_t kInitialEntries = 65'536;
constexpr uint32_t kInitialTableBits = 17;  // twice the initial entry room

// The table keys on a 32-bit fold of the path hash; slots come from its Fibonacci
// product so that every table size spreads the same tags well.
uint32_t tag_of(uint64_t hash) {
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}
// The top `bits` bits of the product pick the slot, so `bits` must be at least 1: a shift by 64 is
// undefined. Tag 1 lands in slot 81006 with 17 bits and in 162013 with 18.
size_t slot_of(uint32_t tag, uint32_t bits) {
    return static_cast<size_t>((uint64_t{tag} * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace

uint64_t fnv1a64(std::string_view bytes, uint64_t basis) {
    uint64_t h = basis;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= kFnvPrime64;
    }
    return h;
}

uint32_t ext_hash(std::string_view ext) {
    uint32_t h = kEmptyExtHash;
    for (unsigned char c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        // The 64-bit prime is 2^40 + 0x1b3, and the 2^40 part cannot reach the low 32 bits. This
        // 32-bit step therefore gives the low half of the full hash.
        h = (h ^ c) * 0x1b3u;
    }
    return h;
}

std::string_view path_name(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

uint32_t name_ext_hash(std::string_view name) {
    size_t dot = name.rfind('.');
    // "Makefile" yields 0, while "a." yields kEmptyExtHash, so no dot and an empty extension stay
    // distinct.
    if (dot == std::string_view::npos)
        return 0;
    return ext_hash(name.substr(dot + 1));
}

SearchIndex::SearchIndex(uint64_t arena_limit) : arena_limit_(arena_limit) {
    arena_.reserve(kInitialArenaBytes);
    entries_.reserve(kInitialEntries);
    table_bits_ = kInitialTableBits;
    table_ = Slots(size_t{1} << table_bits_);
}

size_t SearchIndex::memory_bytes() const {
    return arena_.capacity() + entries_.capacity() * sizeof(IndexEntry) +
           table_.size() * sizeof(uint64_t);
}

void SearchIndex::reserve(size_t entries, size_t bytes) {
    if (bytes > arena_.capacity())
        arena_.reserve(bytes);
    if (entries > entries_.capacity())
        entries_.reserve(entries);
    uint32_t bits = table_bits_;
    // Finds the first power of two with two slots per entry: 100,000 entries need 200,000 slots
    // and get 2^18 = 262,144.
    while ((size_t{1} << bits) < entries * 2)
        ++bits;
    if (bits != table_bits_) {
        // One less than wanted, because table_grow adds one itself. It walks the old slots by
        // their own size, so the skipped sizes do not matter.
        table_bits_ = bits - 1;
        table_grow();
    }
}

uint32_t SearchIndex::find_live(std::string_view path, uint64_t hash, size_t* free_slot) const {
    uint32_t tag = tag_of(hash);
    size_t mask = table_.size() - 1;
    // Ends only at a match or an empty slot, so it relies on insert_entry keeping at least half
    // the table empty.
    for (size_t s = slot_of(tag, table_bits_);; s = (s + 1) & mask) {
        uint64_t slot = table_[s];
        if (slot == 0) {
            if (free_slot)
                *free_slot = s;
            return 0;
        }
        if (static_cast<uint32_t>(slot >> 32) != tag)
            continue;
        uint32_t idx = static_cast<uint32_t>(slot) - 1;
        const IndexEntry& e = entries_[idx];
        // A tag match is only a hint, as different paths can share a tag; the length and bytes
        // decide. A deleted entry with the same path is passed over, which lets the path be
        // inserted again as a new entry.
        if (!e.deleted && e.path_len == path.size() &&
            std::memcmp(arena_.data() + e.path_off, path.data(), path.size()) == 0)
            return idx + 1;
    }
}

void SearchIndex::table_add(uint32_t tag, uint32_t entry) {
    size_t mask = table_.size() - 1;
    size_t s = slot_of(tag, table_bits_);
    while (table_[s] != 0)
        s = (s + 1) & mask;
    table_[s] = (uint64_t{tag} << 32) | (uint64_t{entry} + 1);
}

void SearchIndex::table_grow() {
    Slots old = std::move(table_);
    ++table_bits_;
    table_ = Slots(size_t{1} << table_bits_);
    size_t mask = table_.size() - 1;
    for (size_t i = 0; i < old.size(); ++i) {
        const uint64_t slot = old[i];
        if (slot == 0)
            continue;
        // The slot carries the full tag, so rehashing needs neither the entry nor the path bytes.
        // Slots of deleted entries move along too.
        size_t s = slot_of(static_cast<uint32_t>(slot >> 32), table_bits_);
        while (table_[s] != 0)
            s = (s + 1) & mask;
        table_[s] = slot;
    }
}

void SearchIndex::prefetch(uint64_t hash) const {
    __builtin_prefetch(table_.data() + slot_of(tag_of(hash), table_bits_));
}

void SearchIndex::insert(std::string_view path) {
    if (path.empty())
        return;
    insert_hashed(path, fnv1a64(path));
}

void SearchIndex::insert_hashed(std::string_view path, uint64_t hash) {
    if (path.empty())
        return;
    std::string_view name = path_name(path);
    insert_entry(path, hash, static_cast<uint32_t>(name.size()), name_ext_hash(name));
}

void SearchIndex::insert_prepared(const PreparedPaths& paths) {
    // Each insert's table slot is a miss in a table of many megabytes: ask for the slots
    // a few paths ahead.
    constexpr size_t kAhead = 8;
    const size_t n = paths.size();
    for (size_t i = 0; i < std::min(kAhead, n); ++i)
        prefetch(paths.hashes[i]);
    for (size_t i = 0; i < n; ++i) {
        // Path i asks for the slot of path i + 8, the first eight having been asked for above. If
        // the table grows in between, the hint is merely wasted.
        if (i + kAhead < n)
            prefetch(paths.hashes[i + kAhead]);
        std::string_view path = paths.path(i);
        if (!path.empty())
            insert_entry(path, paths.hashes[i], paths.name_lens[i], paths.ext_hashes[i]);
    }
}

void SearchIndex::insert_entry(std::string_view path, uint64_t hash, uint32_t name_len,
                               uint32_t ext_hash) {
    size_t free_slot = 0;
    // From here on the path is known to be absent, and free_slot stays valid only while the table
    // is unchanged.
    if (find_live(path, hash, &free_slot) != 0)
        return;
    if (uint64_t{arena_.size()} + path.size() > arena_limit_)
        return;
    // Entry indices live in the low half of a slot with 0 meaning free.
    if (entries_.size() >= 0xFFFFFFFEull)
        return;

    auto off = static_cast<uint32_t>(arena_.size());
    arena_.append(path.data(), path.size());

    auto len = static_cast<uint32_t>(path.size());
    auto idx = static_cast<uint32_t>(entries_.size());
    entries_.push_back(IndexEntry{off, len, off + len - name_len, name_len, ext_hash, false});
    // Keep the load at most one half so probe runs stay short.
    if ((entries_.size() * 2) > table_.size()) {
        // With 131,072 slots the 65,537th entry brings this on. Growing moves the slots, so
        // free_slot is stale and the new entry, not yet in the table, must be probed for again.
        table_grow();
        table_add(tag_of(hash), idx);
    } else {
        // The probe above ended at the slot that table_add would find.
        table_[free_slot] = (uint64_t{tag_of(hash)} << 32) | (uint64_t{idx} + 1);
    }
    ++live_;
}

bool SearchIndex::remove(std::string_view path) {
    if (path.empty())
        return false;
    uint32_t found = find_live(path, fnv1a64(path));
    if (found == 0)
        return false;
    entries_[found - 1].deleted = true;
    if (live_ > 0)
        --live_;
    return true;
}

void SearchIndex::remove_prefix(std::string_view dir) {
    std::string prefix(dir);
    // The closing slash keeps siblings out: "src" becomes "src/", which matches "src/a" but not
    // "src2/a".
    if (prefix.empty() || prefix.back() != '/')
        prefix.push_back('/');
    for (IndexEntry& e : entries_) {
        // The length test also keeps memcmp within this entry's bytes, and it spares a path equal
        // to the prefix itself.
        if (e.deleted || e.path_len <= prefix.size())
            continue;
        if (std::memcmp(arena_.data() + e.path_off, prefix.data(), prefix.size()) != 0)
            continue;
        e.deleted = true;
        if (live_ > 0)
            --live_;
    }
}

LockedIndex::Writer::Writer(std::unique_lock<std::shared_mutex> lock, LockedIndex* owner,
                            bool poisoned)
    : lock_(std::move(lock)),
      owner_(owner),
      poisoned_(poisoned),
      exceptions_at_entry_(std::uncaught_exceptions()) {}

// Comparing counts rather than testing for any exception lets a writer created during another
// unwinding finish normally. The lock member is destroyed after this body, so the next holder sees
// the mark. A moved-from writer no longer owns the lock and does nothing.
LockedIndex::Writer::~Writer() {
    // A writer unwinding through an exception may have left the index half changed.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_)
        owner_->poison();
}

}  // namespace doz::search
