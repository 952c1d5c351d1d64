#pragma once
// The clipboard tab's piece that tests reach: the row heights. GUI thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

#include "records/clip.hpp"
#include "window/island_port.hpp"

namespace doz::dozada {

// A row's height: 52 for an image; a text's preview wrapped to max(w - 78, 60) in 12 pt,
// 1 to 3 lines, at least 34.
float clip_row_height(const ClipItem& item, float body_width);

}  // namespace doz::dozada
