#pragma once
// What the two record files share: reading at start under the configuration store's
// rules, the id repair, the variant readers and the guarded whole-file save.
//
// Threads: the island's GUI thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "doz/json_strict.hpp"

namespace doz::dozada {

// A unit enum read as its name or as {"name": null}; `out` is the index into `names`.
JsonStatus read_json_unit_variant(const JsonValue& v, size_t& out,
                                  std::span<const std::string_view> names);

// The largest record file a load reads. The history's own bounds allow more in theory
// (2000 texts of 200000 characters); a file past this is kept, marked read-only.
inline constexpr uint64_t kMaxRecordBytes = 32ull << 20;

// Reads a record file at start. Returns the text when the file holds UTF-8 text, else
// nullopt. A file that exists but cannot be read or is not UTF-8 is marked read-only and
// reported like a failed parse: "[doz-island] {what} parse failed ({})" with the reason
// ("... is not a regular file", "... is larger than 32 MB"). A file of another user is
// not used and reads as missing.
std::optional<std::string> read_record_text(const std::filesystem::path& path,
                                            std::string_view what);
// Reports a failed parse on standard error and marks the file read-only.
void report_record_parse_failure(const std::filesystem::path& path, std::string_view what,
                                 std::string_view error);

// The smallest id not below `next_id`, 1 and every id + 1 that also leaves room for the
// next one; nullopt when the id space is used up.
std::optional<uint64_t> next_free_id(uint64_t next_id, std::span<const uint64_t> ids);

struct RecordSaveTexts {
    std::string_view busy;   // "{} 被占用：{}"-style prefix, e.g. "任务文件被占用："
    std::string_view write;  // e.g. "写入任务失败："
};

// Lock, refuse a read-only file, write the bytes atomically, release. Returns the error
// text of a failure, or nullopt on success.
std::optional<std::string> save_record_file(const std::filesystem::path& path,
                                            std::string_view bytes, const RecordSaveTexts& texts);

}  // namespace doz::dozada
