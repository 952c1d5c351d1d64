#pragma once
// Texts fitted to a width in the window's fonts. GUI thread (the fonts' measures).

#include <string>
#include <string_view>

namespace doz::search {

// Text cut to `max_width` with "…".
std::string truncate_to_width(std::string_view text, float em, float max_width);

}  // namespace doz::search
