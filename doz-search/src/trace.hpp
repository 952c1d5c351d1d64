#pragma once
// The search program's data folder and its two logs. Never fails; callable from any
// thread (each line is one open-append-close).

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "sys/append_file.hpp"

namespace doz::search {

// The shared data folder (created on every call; failures ignored).
std::filesystem::path search_data_dir();

// Appends "[doz-search] {message}\n" to search_trace.log, restarting the file once it
// has reached 0x20000 bytes.
void search_trace(std::string_view message);

// The same trace lines for a run that writes many: the data folder is made and the
// file opened at the first line, and kept open until the log goes. Any thread.
class TraceLog {
  public:
    void line(std::string_view message);

  private:
    std::mutex mu_;
    bool opened_ = false;
    std::optional<sys::AppendFile> file_;  // guarded by mu_; none when it cannot be opened
    uint64_t size_ = 0;                    // guarded by mu_
};

// Appends "[doz-search] PANIC: {description}\n" to search_panic.log (never trimmed).
void search_panic_log(std::string_view description);

// The trace file's restart threshold in bytes.
inline constexpr uint64_t kTraceRestartBytes = 0x20000;

}  // namespace doz::search
