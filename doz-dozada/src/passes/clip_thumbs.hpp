#pragma once
// The clipboard tab's thumbnails: decoded from the stored PNG files on the worker
// "doz-island-thumbs" (started with the first request) straight to at most
// kClipThumbSide a side, and uploaded as textures "clip-{id}" on the GUI thread. Until a
// thumbnail arrives its row shows the empty box. The cache drops whole when a thumbnail
// is to be added to kClipThumbCacheLimit or more.
//
// Threads: the GUI thread owns a ClipThumbnails; only the decoding runs on the worker.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "clipboard/image.hpp"
#include "doz/job_worker.hpp"
#include "records/clip.hpp"
#include "window/island_port.hpp"

namespace doz::dozada {

inline constexpr uint32_t kClipThumbSide = 160;
inline constexpr size_t kClipThumbCacheLimit = 25;

// The thumbnail of the stored image file at `path`: nullopt when it cannot be read or
// decoded. Any thread.
std::optional<RgbaImage> load_clip_thumbnail(const std::filesystem::path& path);

class ClipThumbnails {
  public:
    ClipThumbnails() = default;
    ClipThumbnails(ClipThumbnails&&) noexcept = default;
    ClipThumbnails& operator=(ClipThumbnails&&) noexcept = default;

    // The item's cached texture, or null. When null and the item names a stored image, its
    // decoding is asked for once (a failed one again after kRetryAfter). Never decodes.
    const IslandTexture* find_or_request(const ClipItem& item,
                                         const std::filesystem::path& image_dir);

    // Uploads the thumbnails decoded since the last call; true when any was added. Called
    // once per frame before drawing.
    bool take_ready(IslandPort& port);

    // True while a decoding asked for has not come back.
    bool pending() const { return !requested_.empty(); }
    size_t size() const { return cache_.size(); }

    // A file that could not be read or decoded is not asked for again sooner, so a
    // missing file does not keep the worker reading every frame.
    static constexpr std::chrono::milliseconds kRetryAfter{1000};

  private:
    struct Job {
        uint64_t id = 0;
        std::filesystem::path path;
    };
    struct Done {
        uint64_t id = 0;
        std::optional<RgbaImage> thumb;
    };
    bool start_worker();

    std::map<uint64_t, std::unique_ptr<IslandTexture>> cache_;
    std::set<uint64_t> requested_;
    std::map<uint64_t, std::chrono::steady_clock::time_point> failed_at_;
    // Bounded by the rows on screen: an id is asked for once until it comes back.
    std::optional<JobWorker<Job, Done>> worker_;
    // Without a worker (it could not start) requests wait here for take_ready.
    std::map<uint64_t, std::filesystem::path> inline_jobs_;
    bool worker_failed_ = false;
};

}  // namespace doz::dozada
