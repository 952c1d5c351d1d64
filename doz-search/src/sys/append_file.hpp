#pragma once
// A file kept open for appending, for logs that take many lines in a short time.
//
// One AppendFile may be written from several threads: each append is one write call.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "doz/error.hpp"

namespace doz::search::sys {

class AppendFile {
  public:
    // Opens or creates (0600) the file for appending.
    static Result<AppendFile> open(const std::filesystem::path& path);

    AppendFile(AppendFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    Status append(std::string_view bytes);
    // The file's current size; 0 when it cannot be read.
    uint64_t size() const;
    // Empties the file; later appends start at its beginning.
    void truncate();

  private:
    explicit AppendFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace doz::search::sys
