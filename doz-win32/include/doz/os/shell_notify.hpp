#pragma once
// Telling the desktop shell that a folder's content changed. Linux file managers watch
// their folders themselves, so the backend here only counts the calls, which tests read.
// Callable from any thread.

#include <cstdint>
#include <filesystem>

namespace doz::os {

void notify_dir_changed(const std::filesystem::path& dir);

// How many notifications this process has sent so far.
uint64_t dir_change_notifications();

}  // namespace doz::os
