#pragma once
// File primitives of the OS layer: whole-file reads, durable replacement and the
// pieces the configuration store is built from. Paths are native paths.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "doz/error.hpp"

namespace doz::os {

// A file open for reading, closed when the handle goes.
class ReadHandle {
  public:
    ReadHandle(ReadHandle&& other) noexcept
        : native_(other.native_), size_(other.size_), owner_(other.owner_) {
        other.native_ = -1;
    }
    ReadHandle& operator=(ReadHandle&&) = delete;
    ~ReadHandle();

    // The system's handle (a file descriptor here), for the reads of the OS-layer code
    // that opened it.
    intptr_t native() const { return native_; }
    // Hands the system's handle over; the caller closes it from then on.
    intptr_t release() {
        const intptr_t n = native_;
        native_ = -1;
        return n;
    }
    // The file's size when it was opened.
    uint64_t size() const { return size_; }
    // The user id of the file's owner.
    uint32_t owner() const { return owner_; }

  private:
    friend Result<ReadHandle> open_regular(const std::filesystem::path& path);
    ReadHandle(intptr_t native, uint64_t size) : native_(native), size_(size) {}
    intptr_t native_;
    uint64_t size_;
    uint32_t owner_ = 0;
};

// Opens a regular file for reading. ErrorKind::not_found when it does not exist; anything
// else than a regular file (FIFO, device, socket, folder) is refused with
// ErrorKind::invalid_data at once, without waiting for a writer. A link is followed and
// its target checked.
Result<ReadHandle> open_regular(const std::filesystem::path& path);

// Whole regular file as bytes, at most `max_bytes` of it. ErrorKind::not_found when it
// does not exist. Anything else than a regular file (FIFO, device, socket, folder) and a
// file longer than `max_bytes` is refused with ErrorKind::invalid_data ("{path} is not a
// regular file", "{path} is larger than {size_cap_text}"), without blocking and without
// reading past the cap. A link is followed and its target checked.
Result<std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes);

// read_file for a settings, record or token file of the data folder. A file that belongs
// to another user, or lies in a folder that does, is not used: it fails as
// ErrorKind::not_found with the reason, so callers take it for missing, and the finding
// goes to the trust sink (doz/os/data_trust.hpp).
Result<std::string> read_data_file(const std::filesystem::path& path, uint64_t max_bytes);

// "{n} MB" for a whole number of MiB, else "{n} bytes": how read caps are reported.
std::string size_cap_text(uint64_t bytes);

// Creates `dir` and every missing parent.
Status create_dirs(const std::filesystem::path& dir);

// Writes `bytes` to `tmp` (created or truncated), flushes it to disk and closes it.
// The mode is that of `mode_from` when it exists, else 0600. `meanwhile`, when given,
// runs once the bytes are written and on their way to the disk, before the flush waits
// for them: flushes it makes of other files share that wait.
Status write_durable(const std::filesystem::path& tmp, std::string_view bytes,
                     const std::filesystem::path& mode_from,
                     const std::function<void()>& meanwhile = {});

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
