#pragma once
// Random bytes from the system's preferred generator.

#include <cstdint>
#include <span>

#include "doz/error.hpp"

namespace doz::os {

// Fills `out` completely or fails.
Status random_bytes(std::span<uint8_t> out);

}  // namespace doz::os
