#pragma once
// The search program's data folder and its two logs, the trace through the programs' shared
// log file (doz/log_file.hpp). Never fails; callable from any thread.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "doz/log_file.hpp"

namespace doz::search {

// The shared data folder (created on every call; failures ignored).
std::filesystem::path search_data_dir();

// The trace file is emptied before a line once it is larger than this (at 128 KiB).
inline constexpr uint64_t kTraceLimitBytes = 0x1FFFF;

// Appends "[doz-search] {message}\n" to search_trace.log (one open-append-close).
void search_trace(std::string_view message);

// The same trace lines for a run that writes many: the data folder is made and the
// file opened at the first line, and kept open until the log goes. Any thread.
class TraceLog {
  public:
    TraceLog();
    void line(std::string_view message);

  private:
    OpenLog log_;
};

// Appends "[doz-search] PANIC: {description}\n" to search_panic.log (never trimmed).
void search_panic_log(std::string_view description);

}  // namespace doz::search
