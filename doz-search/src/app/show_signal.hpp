#pragma once
// The show signal `search_show`, the single-instance lock and the process start time
// that decides whether the window starts hidden.
//
// Threads: the start time is set once by the main thread before any other thread runs.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "doz/error.hpp"
#include "doz/os/named_mutex.hpp"

namespace doz::search {

inline constexpr const char* kSingletonMutex = "DOZ_SEARCH_SINGLETON";
inline constexpr const char* kShowSignalName = "search_show";
// File times can lag the clock reading taken before the write by a few milliseconds.
inline constexpr int64_t kShowSignalSlackMs = 20;

// Records the process start time (Unix microseconds); later calls change nothing.
void set_process_start_now();
int64_t process_start_micros();

std::filesystem::path show_signal_path();
// Last-write time of search_show in Unix milliseconds; 0 when missing or before 1970.
uint64_t search_show_mtime_ms();
// Second start: writes the current Unix milliseconds as digits; failures are ignored.
void write_show_signal();

// The window starts parked when `activation_enabled` and search_show is missing or was
// written before the process started (allowing the file-time slack).
bool compute_start_hidden(bool activation_enabled);

// First instance: the held lock. A second start gets nullopt. A lock that cannot be
// made at all counts as a first start (without a lock).
struct InstanceLock {
    std::optional<doz::os::InstanceLock> mutex;
};
std::optional<InstanceLock> take_instance_lock();

}  // namespace doz::search
