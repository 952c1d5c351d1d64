#pragma once
#include <cstdint>

namespace doz::os {

// Id of the calling process.
uint32_t current_pid();

}  // namespace doz::os
