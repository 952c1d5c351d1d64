#pragma once
// The clipboard tab's pieces that tests reach: the thumbnail cache and the row heights.
// GUI thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

#include "app/island_port.hpp"
#include "records/clip.hpp"

namespace doz::dozada {

inline constexpr uint32_t kClipThumbSide = 160;
inline constexpr size_t kClipThumbCacheLimit = 25;

// The item's thumbnail from `cache`, or loaded from its own "{id}.png" in `image_dir`,
// scaled to fit 160 x 160 and uploaded as "clip-{id}"; a cache of 25 or more entries is
// emptied before the insert. nullptr (nothing cached) when the file is missing, unreadable
// or not an image, or the upload fails.
const IslandTexture* clip_thumbnail(std::map<uint64_t, std::unique_ptr<IslandTexture>>& cache,
                                    IslandPort& port, const std::filesystem::path& image_dir,
                                    const ClipItem& item);

// A row's height: 52 for an image; a text's preview wrapped to max(w - 78, 60) in 12 pt,
// 1 to 3 lines, at least 34.
float clip_row_height(const ClipItem& item, float body_width);

}  // namespace doz::dozada
