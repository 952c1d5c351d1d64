#pragma once
// Clipboard intake: turns the captures of the clipboard listener into history entries.
// Drops the island's own writes, texts holding the local API token, blank texts and texts
// an exclude pattern matches; cuts long texts; folds a repeat into its entry; stores images
// as "{id}.png"; keeps the history within its bounds.
//
// Images are hashed, encoded and written on the worker "doz-island-clipimg" once it is
// started; captures then leave the intake in the order they came, a text waiting behind
// an image still being stored.
//
// Threads: the GUI thread owns a ClipIntake and the state it changes.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/capture.hpp"
#include "doz/channel.hpp"
#include "doz/job_worker.hpp"
#include "doz/os/clock.hpp"
#include "records/app_state.hpp"

namespace doz::dozada {

// FNV-1a 64 over bytes.
uint64_t fnv1a64(std::string_view bytes);

// The exclude patterns of the clipboard settings, compiled once. Entries that are blank
// after trimming or do not compile are left out without a message.
class ExcludePatterns {
  public:
    ExcludePatterns();
    ~ExcludePatterns();
    ExcludePatterns(ExcludePatterns&&) noexcept;
    ExcludePatterns& operator=(ExcludePatterns&&) noexcept;

    // Recompiles only when `patterns` differ from those compiled last.
    void update(const std::vector<std::string>& patterns);
    // True when any compiled pattern matches anywhere in `text`.
    bool matches(std::string_view text) const;
    // How many patterns compiled.
    size_t size() const;

  private:
    struct Compiled;
    std::vector<std::string> source_;
    std::vector<std::unique_ptr<Compiled>> compiled_;
};

// What the intake reads besides the state; the defaults are the real system.
struct IntakeDeps {
    std::function<std::optional<std::string>()> api_token = read_token;
    std::function<uint32_t()> sequence_number = clipboard_sequence_number;
    std::function<uint64_t()> unix_now = os::unix_secs_or_zero;

    static std::optional<std::string> read_token();
};

// An image capture made ready for the history off the GUI thread: the hash of its pixels
// and its PNG in a staging file beside the stored images, or why it could not be stored.
struct PreparedImage {
    uint64_t hash = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::filesystem::path staged;      // empty when `error` is set
    std::optional<std::string> error;  // the text after "保存图片失败："
};

// Hashes `image`, then writes it as a PNG to `staged`. Any thread.
PreparedImage prepare_clip_image(const RgbaImage& image, const std::filesystem::path& staged);

class ClipIntake {
  public:
    explicit ClipIntake(IntakeDeps deps = {}) : deps_(std::move(deps)) {}
    ClipIntake(ClipIntake&&) noexcept = default;
    ClipIntake& operator=(ClipIntake&&) noexcept = default;

    // Starts the image worker; without it images are stored on the caller's thread.
    // `wake` is called on the worker after each image is ready (may be empty).
    Status start_image_worker(std::function<void()> wake = {});

    // Applies one capture to the history at once. `token` is the API token read for this
    // batch. Returns true when an entry was added (a repeat only moves its entry to the
    // front).
    bool apply(DozadaState& state, CapturedClip clip, const std::optional<std::string>& token);

    // Drains `rx`, hands images to the worker (when started) and applies every capture
    // that is ready, in arrival order, reading the token once per call that applies any.
    // Returns how many entries were added; when any, the caller stamps the deferred save
    // and redraws.
    size_t take_captures(Receiver<CapturedClip>& rx, DozadaState& state);

    // True while an image is with the worker: the caller calls take_captures again soon.
    bool images_pending() const { return !queue_.empty(); }

  private:
    struct Job {
        uint64_t seq = 0;
        RgbaImage image;
        std::filesystem::path staged;
    };
    struct Done {
        uint64_t seq = 0;
        PreparedImage image;
    };
    // One capture waiting for the images ahead of it (or for itself, `job` != 0).
    struct Slot {
        std::optional<ClipText> text;
        uint64_t job = 0;
        std::optional<PreparedImage> image;
    };

    bool own_write(DozadaState& state);
    bool admit_text(DozadaState& state, ClipText text, const std::optional<std::string>& token);
    bool admit_image(DozadaState& state, PreparedImage image);
    bool images_wanted(const DozadaState& state, const RgbaImage& image) const;

    IntakeDeps deps_;
    ExcludePatterns patterns_;
    std::deque<Slot> queue_;
    uint64_t next_job_ = 1;
    // The GUI thread never waits on the worker, so its queue is unbounded: captures come
    // at the pace of clipboard changes, each already held in memory on its way here.
    std::optional<JobWorker<Job, Done>> worker_;
};

// PNG file bytes (8-bit RGBA, not interlaced) of the image's width x height pixels; bytes
// past the last row are not part of it. nullopt when it cannot be encoded.
std::optional<std::string> encode_clip_png(const RgbaImage& image);

// Writes `image` as an 8-bit RGBA PNG to `path`, replacing a file of that name. The error
// text is what follows "保存图片失败：".
std::optional<std::string> store_clip_image(const RgbaImage& image,
                                            const std::filesystem::path& path);

}  // namespace doz::dozada
