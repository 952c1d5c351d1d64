#pragma once
// The island's window icon, drawn in code so that no image file ships with the program: a
// square with soft corners in a violet-to-indigo gradient holding a white capsule with a
// dot at its left and a dash at its right in the square's colour.

#include <cstdint>
#include <vector>

namespace doz::dozada {

inline constexpr int kWindowIconSide = 64;

// kWindowIconSide² straight RGBA pixels (16,384 bytes), rows top to bottom, edges
// anti-aliased. The same bytes on every call; any thread.
std::vector<uint8_t> window_icon_rgba();

}  // namespace doz::dozada
