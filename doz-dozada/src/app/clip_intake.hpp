#pragma once
// Clipboard intake: turns the captures of the clipboard listener into history entries.
// Drops the island's own writes, texts holding the local API token, blank texts and texts
// an exclude pattern matches; cuts long texts; folds a repeat into its entry; stores images
// as "{id}.png"; keeps the history within its bounds.
//
// Threads: the GUI thread owns a ClipIntake and the state it changes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/capture.hpp"
#include "doz/channel.hpp"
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
    std::function<uint64_t()> unix_now = unix_seconds;

    static std::optional<std::string> read_token();
    static uint64_t unix_seconds();
};

class ClipIntake {
  public:
    explicit ClipIntake(IntakeDeps deps = {}) : deps_(std::move(deps)) {}

    // Applies one capture to the history. `token` is the API token read for this batch.
    // Returns true when an entry was added (a repeat only moves its entry to the front).
    bool apply(DozadaState& state, CapturedClip clip, const std::optional<std::string>& token);

    // Drains `rx` and applies every capture, reading the token once per non-empty batch.
    // Returns how many entries were added; when any, the caller stamps the deferred save
    // and redraws.
    size_t take_captures(Receiver<CapturedClip>& rx, DozadaState& state);

  private:
    IntakeDeps deps_;
    ExcludePatterns patterns_;
};

// PNG file bytes (8-bit RGBA, not interlaced) of the image's width x height pixels; bytes
// past the last row are not part of it. nullopt when it cannot be encoded.
std::optional<std::string> encode_clip_png(const RgbaImage& image);

// Writes `image` as an 8-bit RGBA PNG to `path`, replacing a file of that name. The error
// text is what follows "保存图片失败：".
std::optional<std::string> store_clip_image(const RgbaImage& image,
                                            const std::filesystem::path& path);

}  // namespace doz::dozada
