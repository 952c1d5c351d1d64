#pragma once
// A file kept open for appending, for logs that take many lines in a short time.
//
// One AppendFile may be written from several threads: each append is one write call.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "doz/error.hpp"
#include "sys/owned_fd.hpp"

namespace doz::search::sys {

class AppendFile {
  public:
    // Opens or creates (0600) the file for appending.
    static Result<AppendFile> open(const std::filesystem::path& path);

    AppendFile(AppendFile&&) noexcept = default;
    AppendFile& operator=(AppendFile&&) noexcept = default;

    Status append(std::string_view bytes);
    // The file's current size; 0 when it cannot be read.
    uint64_t size() const;
    // Empties the file; later appends start at its beginning.
    void truncate();

  private:
    explicit AppendFile(int fd) : fd_(fd) {}
    OwnedFd fd_;
};

}  // namespace doz::search::sys
