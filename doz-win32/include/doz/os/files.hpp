#pragma once
// File primitives of the OS layer: whole-file reads, durable replacement and the
// pieces the configuration store is built from. Paths are native paths.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "doz/error.hpp"

namespace doz::os {

// Whole regular file as bytes, at most `max_bytes` of it. ErrorKind::not_found when it
// does not exist. Anything else than a regular file (FIFO, device, socket, folder) and a
// file longer than `max_bytes` is refused with ErrorKind::invalid_data, without blocking
// and without reading past the cap. A link is followed and its target checked.
Result<std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes);

// Creates `dir` and every missing parent.
Status create_dirs(const std::filesystem::path& dir);

// Writes `bytes` to `tmp` (created or truncated), flushes it to disk and closes it.
// The mode is that of `mode_from` when it exists, else 0600.
Status write_durable(const std::filesystem::path& tmp, std::string_view bytes,
                     const std::filesystem::path& mode_from);

// Replaces `target` by `tmp` atomically (readers see the old or the new file) and makes
// the rename durable. On failure `tmp` is left for the caller to remove.
Status replace_file(const std::filesystem::path& tmp, const std::filesystem::path& target);

// Removes a file; errors ignored.
void remove_file_quiet(const std::filesystem::path& path);

// Modification time in milliseconds since the Unix epoch, or nullopt when missing.
std::optional<int64_t> modified_ms(const std::filesystem::path& path);

// Size in bytes, or nullopt when missing.
std::optional<uint64_t> file_size(const std::filesystem::path& path);

// Appends bytes to a file, creating it (0600) when missing; opened and closed per call.
Status append_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace doz::os
