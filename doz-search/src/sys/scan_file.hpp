#pragma once
// Files as the content search and the change watcher see them: metadata read through
// links, and a regular file opened for one sequential read.
//
// Any thread. A ScanFile belongs to the thread that opened it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "doz/error.hpp"
#include "sys/owned_fd.hpp"

namespace doz::search::sys {

struct PathStat {
    uint64_t size_bytes = 0;
    std::optional<uint64_t> mtime_secs;  // none before 1970
    bool is_folder = false;
};

// Metadata of the item a path names, links followed; none when it cannot be read.
std::optional<PathStat> stat_path(std::string_view path);

// A regular file open for reading. Opening never waits (a FIFO or device is refused
// instead of blocking the caller) and does not follow a link at the last component.
struct OpenedScanFile;

class ScanFile {
  public:
    static Result<ScanFile> open(std::string_view path);
    // Opens whatever the path names (never waiting) and reads its metadata from the
    // handle, so that one open gives both; the caller refuses what is not regular. A
    // std::string, whose own terminated bytes are opened without a copy.
    static Result<OpenedScanFile> open_with_meta(const std::string& path);

    ScanFile(ScanFile&&) noexcept = default;
    ScanFile& operator=(ScanFile&&) noexcept = default;

    // Up to buf.size() bytes; 0 at the end of the file.
    Result<size_t> read(std::span<char> buf);
    // Back to the start, for a second scan of the same file.
    Status rewind();

  private:
    explicit ScanFile(int fd) : fd_(fd) {}
    OwnedFd fd_;
};

struct OpenedScanFile {
    ScanFile file;
    PathStat meta;
    bool regular = false;
};

}  // namespace doz::search::sys
