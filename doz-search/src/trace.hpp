#pragma once
// The search program's data folder and its two logs. Never fails; callable from any
// thread (each line is one open-append-close).

#include <filesystem>
#include <string_view>

namespace doz::search {

// The shared data folder (created on every call; failures ignored).
std::filesystem::path search_data_dir();

// Appends "[doz-search] {message}\n" to search_trace.log, restarting the file once it
// has reached 0x20000 bytes.
void search_trace(std::string_view message);

// Appends "[doz-search] PANIC: {description}\n" to search_panic.log (never trimmed).
void search_panic_log(std::string_view description);

// The trace file's restart threshold in bytes.
inline constexpr uint64_t kTraceRestartBytes = 0x20000;

}  // namespace doz::search
