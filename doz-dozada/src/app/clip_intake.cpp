/*
 * Feeds clipboard captures through a fixed row of checks into the history. take_captures drains
 * the queue and hands each capture to apply, which refuses unwanted ones, hashes what is left and
 * looks that hash up among the entries. The hash is the identity of an entry, so whatever changes
 * the content has to happen before it is computed. Results go into the caller's state, where the
 * dirty flag marks the history as changed.
 */
#include "app/clip_intake.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "clipboard/image.hpp"
#include "doz/os/clock.hpp"
#include "doz/os/files.hpp"
#include "doz/utf8.hpp"
#include "services/media.hpp"
#include "settings/credentials.hpp"

namespace doz::dozada {
namespace {

// The byte length of the first `max_chars` characters of valid UTF-8 `text`.
size_t prefix_bytes(std::string_view text, uint64_t max_chars) {
    // Bytes of the form 10xxxxxx continue a character, so only the others count. The cut falls on
    // the first byte of the character after the limit and never splits one: "a中b" with a limit of
    // 2 gives 4, one byte plus three.
    uint64_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == max_chars)
                return i;
            ++chars;
        }
    }
    return text.size();
}

}  // namespace

uint64_t fnv1a64(std::string_view bytes) {
    return fnv1a64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

struct ExcludePatterns::Compiled {
    explicit Compiled(std::string_view pattern) : re(pattern, options()) {}
    static RE2::Options options() {
        RE2::Options o;
        o.set_log_errors(false);
        return o;
    }
    RE2 re;
};

ExcludePatterns::ExcludePatterns() = default;
// Compiled is a complete type only from here on, and unique_ptr needs that to delete it, so the
// destructor and the moves cannot be defaulted in the header.
ExcludePatterns::~ExcludePatterns() = default;
ExcludePatterns::ExcludePatterns(ExcludePatterns&&) noexcept = default;
ExcludePatterns& ExcludePatterns::operator=(ExcludePatterns&&) noexcept = default;

void ExcludePatterns::update(const std::vector<std::string>& patterns) {
    if (patterns == source_)
        return;
    // The list is kept as given, including patterns that fail below, so an unchanged list with a
    // broken entry is not compiled again for each clip.
    source_ = patterns;
    compiled_.clear();
    for (const std::string& p : patterns) {
        if (trim_white_space(p).empty())
            continue;
        auto c = std::make_unique<Compiled>(p);
        if (c->re.ok())
            compiled_.push_back(std::move(c));
    }
}

bool ExcludePatterns::matches(std::string_view text) const {
    return std::any_of(compiled_.begin(), compiled_.end(),
                       [&](const auto& c) { return RE2::PartialMatch(text, c->re); });
}

size_t ExcludePatterns::size() const {
    return compiled_.size();
}

std::optional<std::string> IntakeDeps::read_token() {
    return read_api_token();
}

uint64_t IntakeDeps::unix_seconds() {
    int64_t ms = os::unix_millis();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms / 1000);
}

std::optional<std::string> store_clip_image(const RgbaImage& image,
                                            const std::filesystem::path& path) {
    uint64_t needed = 0;
    // A 3 x 2 image needs 3 * 4 * 2 = 24 bytes. Overflow is tested first, because a wrapped
    // product could pass the size test with far too few pixels.
    if (__builtin_mul_overflow(uint64_t(image.width) * 4, uint64_t(image.height), &needed) ||
        needed > image.rgba.size())
        return std::string("图片尺寸与像素数不符");
    RgbaImage exact;
    const RgbaImage* source = &image;
    if (needed < image.rgba.size()) {
        // Extra bytes past the last row are not part of the picture.
        exact.width = image.width;
        exact.height = image.height;
        exact.rgba = PixelBuffer(needed);
        std::copy_n(image.rgba.data(), needed, exact.rgba.data());
        source = &exact;
    }
    std::optional<std::string> png = encode_png(*source);
    if (!png)
        return std::string("PNG 编码失败");
    if (auto st = os::write_durable(path, *png, path); !st) {
        os::remove_file_quiet(path);
        return st.error().message();
    }
    return std::nullopt;
}

bool ClipIntake::apply(DozadaState& state, CapturedClip clip,
                       const std::optional<std::string>& token) {
    ClipStore& store = state.clips;
    const ClipboardCfg& cfg = state.config.clipboard;

    // 1. The island's own write: the sequence number it recorded is used up either way.
    std::optional<uint32_t> own = std::exchange(store.own_write_seq, std::nullopt);
    if (own && *own == deps_.sequence_number())
        return false;

    uint64_t hash = 0;
    ClipText* text = std::get_if<ClipText>(&clip);
    RgbaImage* image = std::get_if<RgbaImage>(&clip);
    if (text) {
        // 2. The token stays out of the history, also inside a longer text.
        if (token && !token->empty() && text->text.find(*token) != std::string::npos)
            return false;
        // 3. Blank, cut, excluded.
        if (trim_white_space(text->text).empty())
            return false;
        // The token search above ran on the full text, so a token beyond the cut still drops the
        // clip. The patterns and the hash see only the kept part: two long texts with the same
        // first max_text_chars characters fold into one entry.
        text->text.resize(prefix_bytes(text->text, cfg.max_text_chars));
        patterns_.update(cfg.exclude_patterns);
        if (patterns_.matches(text->text))
            return false;
        hash = fnv1a64(text->text);
    } else {
        // 4. Images only while they are wanted.
        if (image->width == 0 || image->height == 0 || !cfg.capture_images)
            return false;
        hash = fnv1a64(image->rgba.data(), image->rgba.size());
    }

    // 5, 6. A repeat moves its entry to the front with a new time.
    const uint64_t now = deps_.unix_now();
    auto& items = store.file.items;
    auto same =
        std::find_if(items.begin(), items.end(), [&](const ClipItem& c) { return c.hash == hash; });
    if (same != items.end()) {
        same->created_at = now;
        // With [A, B, C] and a repeat of C this gives [C, A, B]; the entry keeps its id and, for
        // an image, its file.
        std::rotate(items.begin(), same, same + 1);
        store.dirty = true;
        return false;
    }

    // 7. A new entry.
    std::optional<uint64_t> id = allocate_clip_id(store);
    if (!id)
        return false;
    ClipItem item;
    item.id = *id;
    item.hash = hash;
    item.created_at = now;
    if (text) {
        item.kind = ClipKind::text;
        item.text = std::move(text->text);
    } else {
        std::string name = clip_image_name(*id);
        // The file is written before the entry is inserted, so a failed write leaves no entry
        // naming a missing image.
        if (auto error = store_clip_image(*image, store.image_dir / name)) {
            store.save_error = "保存图片失败：" + *error;
            return false;
        }
        item.kind = ClipKind::image;
        item.image = std::move(name);
        item.width = image->width;
        item.height = image->height;
    }
    items.insert(items.begin(), std::move(item));
    // Trimming follows the insert so that the new entry counts towards both limits.
    trim_clip_history(store, cfg.max_items, cfg.max_image_mb);
    store.dirty = true;
    return true;
}

size_t ClipIntake::take_captures(Receiver<CapturedClip>& rx, DozadaState& state) {
    // Read once before the loop, so all captures of one drain are checked against the same token.
    std::optional<std::string> token = deps_.api_token();
    size_t added = 0;
    while (auto got = rx.try_recv()) {
        if (apply(state, std::move(*got.value), token))
            ++added;
    }
    return added;
}

}  // namespace doz::dozada
