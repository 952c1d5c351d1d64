#pragma once
// search_index.bin: the magic "ZAVIDX01", version 1, saved_at, the scope signature,
// the record count and the live paths as u32-length-prefixed UTF-8, little-endian.
//
// Threads: the writers run with the index's read lock held by the caller (or taken by
// the background save); the reader builds a fresh index on the calling thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "doz/error.hpp"
#include "index/build.hpp"
#include "index/search_index.hpp"

namespace doz::search {

inline constexpr uint64_t kSnapshotMaxRecords = 5'000'000;
inline constexpr uint32_t kSnapshotMaxPathBytes = 65'536;

// search_data_dir() / "search_index.bin".
std::filesystem::path snapshot_path();

// Writes through "<name>.bin.tmp" and renames it over `path`. Fails, writing nothing,
// when more live entries would be stored than the reader accepts.
Status write_snapshot(const SearchIndex& index, const std::filesystem::path& path,
                      uint64_t signature);
// The same with a chosen record limit (tests use a small one).
Status write_snapshot(const SearchIndex& index, const std::filesystem::path& path,
                      uint64_t signature, uint64_t max_records);

struct LoadedSnapshot {
    SearchIndex index;
    uint64_t saved_at = 0;
    uint64_t live = 0;
};
// nullopt for a missing, unreadable or refused file.
std::optional<LoadedSnapshot> read_snapshot(const std::filesystem::path& path,
                                            uint64_t expected_signature);

// The fields of a header that passed its checks (magic, version, signature, a count of
// 1..kSnapshotMaxRecords that the file size can hold).
inline constexpr size_t kSnapshotHeaderBytes = 36;
struct SnapshotHeader {
    uint64_t saved_at = 0;
    uint64_t count = 0;
};
// `head` holds the first kSnapshotHeaderBytes bytes of a file of `file_size` bytes.
std::optional<SnapshotHeader> check_snapshot_header(const char* head, uint64_t file_size,
                                                    uint64_t expected_signature);
// The scope signature that `head` (the first kSnapshotHeaderBytes bytes) was saved with.
uint64_t snapshot_header_signature(const char* head);
// A record's length field (little-endian u32); its text is tested by utf8_check.hpp.
inline uint32_t snapshot_u32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// Sequential reading of a snapshot whose header passed: each record's text, validated
// (length 1..65,536, UTF-8). For readers that do not need a whole index in memory.
class SnapshotRecords {
  public:
    // nullopt when the file is missing or its header is refused.
    static std::optional<SnapshotRecords> open(const std::filesystem::path& path,
                                               uint64_t expected_signature);
    SnapshotRecords(SnapshotRecords&&) noexcept;
    ~SnapshotRecords();

    uint64_t count() const { return count_; }
    uint64_t saved_at() const { return saved_at_; }
    uint64_t file_size() const { return file_size_; }
    // The next record, or nullopt when the file is cut short or the record is refused.
    // Valid until the next call.
    std::optional<std::string_view> next();

  private:
    struct State;
    explicit SnapshotRecords(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    uint64_t count_ = 0;
    uint64_t saved_at_ = 0;
    uint64_t file_size_ = 0;
};

// Starts a background save when one is due (see the save flags of IndexHandle).
void request_snapshot_save(IndexHandle& handle, bool force);
// Background save body.
void snapshot_save_thread(std::filesystem::path path, SharedIndex index, Flag dirty, Flag saving,
                          uint64_t signature);
// The synchronous save when the window closes.
void save_snapshot_on_exit(IndexHandle& handle);

}  // namespace doz::search
