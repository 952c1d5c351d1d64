#pragma once
// The one-line text the panel shows for a clipboard history entry.
// Pure; any thread.

#include <string>

#include "records/clip.hpp"

namespace doz::dozada {

inline constexpr size_t kClipPreviewChars = 120;

// Images: "图片 {w}×{h}". Text: line breaks become spaces, white space trimmed at both
// ends, cut to 120 characters with "…".
std::string clip_preview(const ClipItem& item);

}  // namespace doz::dozada
