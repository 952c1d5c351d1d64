#pragma once
// Streamed file reading and writing for the large snapshot file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "doz/error.hpp"

namespace doz::search::sys {

// A file being written; created or truncated with mode 0600 (it holds personal paths).
class OutFile {
  public:
    static Result<OutFile> create(const std::filesystem::path& path);
    OutFile(OutFile&& other) noexcept
        : fd_(other.fd_),
          path_(std::move(other.path_)),
          written_(other.written_),
          started_(other.started_) {
        other.fd_ = -1;
    }
    OutFile& operator=(OutFile&&) = delete;
    ~OutFile();

    Status write(std::string_view bytes);
    // Flushes to disk and closes; the object is closed afterwards either way.
    Status close_durable();

  private:
    explicit OutFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    static constexpr uint64_t kWritebackStep = 8 << 20;
    int fd_;
    std::filesystem::path path_;
    uint64_t written_ = 0;
    uint64_t started_ = 0;  // bytes before this were handed to the disk
};

class InFile {
  public:
    // Fails at once for anything but a regular file (a FIFO, a device, a folder).
    static Result<InFile> open(const std::filesystem::path& path);
    InFile(InFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }
    InFile& operator=(InFile&&) = delete;
    ~InFile();

    uint64_t size() const { return size_; }
    // Reads up to n bytes; 0 at the end.
    Result<size_t> read(char* buf, size_t n);
    // Reads exactly n bytes at `offset` without moving the position (several threads may
    // call it at once); fails at a short read.
    Status read_at(uint64_t offset, char* buf, size_t n) const;

  private:
    InFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    uint64_t size_;
};

}  // namespace doz::search::sys
