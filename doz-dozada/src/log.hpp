#pragma once
// The island's one diagnostic log, `dozada.log` in the data folder, through the programs'
// shared log file (doz/log_file.hpp). Callable from any thread; never fails towards the
// caller. Callers log on events, never per frame.

#include <filesystem>
#include <string_view>

namespace dozada {

// A log larger than this is emptied before its next line.
inline constexpr unsigned long long kLogLimitBytes = 262144;

// Appends "hh:mm:ss.mmm {message}\n" (local time) to dozada.log in the data folder.
void dozada_log(std::string_view message);

// The same against an explicit file (tests).
void dozada_log_to(const std::filesystem::path& file, std::string_view message);

}  // namespace dozada
