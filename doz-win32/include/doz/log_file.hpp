#pragma once
// A program's diagnostic log: lines appended to one file of its own folders through the
// own-file writer (doz/os/own_files.hpp), so never through a planted link or into another
// user's file. A file larger than the log's limit is emptied before the next line: there is
// no rotation. Each program keeps its own file name and line format; a line's bytes are
// written as given, in one write.
//
// Never fails towards the caller: a line that cannot be written is dropped.
// Threads: any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "doz/os/own_files.hpp"

namespace doz {

// Opens `file`, empties it when it is larger than `limit_bytes`, appends `line` and closes
// it again.
void append_log_line(const std::filesystem::path& file, uint64_t limit_bytes,
                     std::string_view line);

// The same for a run that writes many lines in a short time: the file is named (`where`)
// and opened at the first line and kept open until the log goes; its size is counted from
// then on.
class OpenLog {
  public:
    OpenLog(std::function<std::filesystem::path()> where, uint64_t limit_bytes)
        : where_(std::move(where)), limit_bytes_(limit_bytes) {}

    void append(std::string_view line);

  private:
    std::function<std::filesystem::path()> where_;
    uint64_t limit_bytes_;
    std::mutex mu_;
    bool opened_ = false;              // guarded by mu_
    std::optional<os::OwnFile> file_;  // guarded by mu_; none when it cannot be opened
    uint64_t size_bytes_ = 0;          // guarded by mu_
};

}  // namespace doz
