#pragma once
// Facts about other processes, for classifying the sender of a signal.
//
// Threads: any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace doz::dozada::win {

// The full path of the program image of process `pid`; nullopt when the process is gone
// or cannot be inspected.
std::optional<std::string> process_image_path(uint32_t pid);

}  // namespace doz::dozada::win
