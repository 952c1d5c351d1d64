/*
 * Supplies textures for stored clipboard images without decoding them while a row is looked up.
 * find_or_request answers from the cache or files a request, the worker decodes, and take_ready
 * uploads the results and fills the cache. An id moves from requested to cached or failed, and a
 * failed one may be requested again after a pause. If the worker cannot start, take_ready decodes
 * the waiting files itself.
 */
#include "passes/clip_thumbs.hpp"

#include <fmt/format.h>

#include "doz/os/files.hpp"
#include "doz/os/working_set.hpp"

namespace doz::dozada {

namespace {
// A stored screenshot is never larger than this.
constexpr uint64_t kMaxImageFileBytes = 256ull << 20;
// Files above this leave enough freed memory behind to be worth trimming.
constexpr uint64_t kTrimAfterBytes = 4ull << 20;
}  // namespace

std::optional<RgbaImage> load_clip_thumbnail(const std::filesystem::path& path) {
    Result<std::string> bytes = os::read_file(path, kMaxImageFileBytes);
    if (!bytes)
        return std::nullopt;
    return decode_image_fitted(*bytes, kClipThumbSide);
}

bool ClipThumbnails::start_worker() {
    if (worker_)
        return true;
    // A failed start is remembered, so later requests go straight to the inline path instead of
    // trying to spawn a thread each time.
    if (worker_failed_)
        return false;
    auto work = [](Job job) {
        // A file whose size cannot be read counts as 0 and causes no trim.
        const bool big = os::file_size(job.path).value_or(0) > kTrimAfterBytes;
        Done done{job.id, load_clip_thumbnail(job.path)};
        if (big)
            doz::os::trim_working_set();
        return done;
    };
    auto w = spawn_job_worker<Job, Done>("doz-island-thumbs", work);
    if (!w) {
        worker_failed_ = true;
        return false;
    }
    worker_ = std::move(*w);
    return true;
}

// The pointer belongs to the cache and may dangle after the next take_ready, which can clear it;
// fetch it anew for each frame.
const IslandTexture* ClipThumbnails::find_or_request(const ClipItem& item,
                                                     const std::filesystem::path& image_dir) {
    if (auto it = cache_.find(item.id); it != cache_.end())
        return it->second.get();
    if (requested_.contains(item.id))
        return nullptr;
    if (auto f = failed_at_.find(item.id); f != failed_at_.end()) {
        if (std::chrono::steady_clock::now() - f->second < kRetryAfter)
            return nullptr;
        failed_at_.erase(f);
    }
    std::optional<std::filesystem::path> path = clip_image_path(image_dir, item);
    if (!path)
        return nullptr;
    if (start_worker() && worker_->jobs.send(Job{item.id, *path}))
        requested_.insert(item.id);
    else if (!worker_) {
        // Reached only without a worker. If a worker exists but refuses the job, nothing is
        // recorded and the next call asks again.
        inline_jobs_[item.id] = *path;
        requested_.insert(item.id);
    }
    return nullptr;
}

bool ClipThumbnails::take_ready(IslandPort& port) {
    std::vector<Done> ready;
    if (worker_)
        while (auto got = worker_->done.try_recv())
            ready.push_back(std::move(*got.value));
    for (auto& [id, path] : inline_jobs_)
        ready.push_back(Done{id, load_clip_thumbnail(path)});
    inline_jobs_.clear();

    bool added = false;
    for (Done& d : ready) {
        // Cleared on success and failure alike; otherwise a failed id would stay pending and never
        // be retried.
        requested_.erase(d.id);
        std::unique_ptr<IslandTexture> tex;
        if (d.thumb)
            tex = port.upload_texture(
                fmt::format("clip-{}", d.id), int(d.thumb->width), int(d.thumb->height),
                std::span<const uint8_t>(d.thumb->rgba.data(), d.thumb->rgba.size()));
        // A failed decode and a failed upload both end here and start the retry pause.
        if (!tex) {
            failed_at_[d.id] = std::chrono::steady_clock::now();
            continue;
        }
        // With 25 textures cached, the next one empties the cache and becomes its only entry;
        // dropped ones are decoded again when asked for.
        if (cache_.size() >= kClipThumbCacheLimit)
            cache_.clear();
        cache_[d.id] = std::move(tex);
        added = true;
    }
    return added;
}

}  // namespace doz::dozada
