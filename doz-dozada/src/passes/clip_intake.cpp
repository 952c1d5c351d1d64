/*
 * Turns clipboard captures into entries at the front of the history, one at a time through apply
 * or in batches through take_captures. Text passes the token, blank, length, exclude and repeat
 * tests before it becomes an entry. An image is first hashed and written as a PNG to a staging
 * file, then renamed to its final name once the repeat test has passed and an id is taken. The
 * queue keeps captures in arrival order, so finished work behind an unfinished image waits. The
 * worker gets everything it needs in its job; history, queue and patterns are touched on the
 * calling thread.
 */
#include "passes/clip_intake.hpp"

#include <re2/re2.h>
#include <zlib.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "clipboard/image.hpp"
#include "doz/os/clock.hpp"
#include "doz/os/files.hpp"
#include "doz/os/working_set.hpp"
#include "doz/utf8.hpp"
#include "log.hpp"
#include "services/media.hpp"
#include "settings/credentials.hpp"

namespace doz::dozada {
namespace {

// The byte length of the first `max_chars` characters of valid UTF-8 `text`.
size_t prefix_bytes(std::string_view text, uint64_t max_chars) {
    // Continuation bytes (10xxxxxx) are not counted, and the cut falls just before the first
    // character over the limit, so no character is split. For "aéb" (61 C3 A9 62) and a limit of 2
    // the result is 3.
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

void put_be32(std::string& out, uint32_t v) {
    // PNG wants the high byte first whatever the machine's order: 640 becomes 00 00 02 80.
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

void put_chunk(std::string& out, const char type[4], std::string_view data) {
    put_be32(out, uint32_t(data.size()));
    // The checksum covers the type and the data but not the length field, so its start is taken
    // after the length is written.
    const size_t start = out.size();
    out.append(type, 4);
    out.append(data);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), uInt(4));
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
    put_be32(out, uint32_t(crc));
}

}  // namespace

std::optional<std::string> encode_clip_png(const RgbaImage& image) {
    const uint64_t row_bytes = uint64_t(image.width) * 4;
    // A pixel buffer shorter than width x height would be read past its end, and zlib takes input
    // lengths as 32-bit values, so a row plus its filter byte has to fit in one.
    if (image.width == 0 || image.height == 0 || row_bytes * image.height > image.rgba.size() ||
        row_bytes + 1 > UINT32_MAX)
        return std::nullopt;
    // Screenshots are large: the fastest deflate level and one row filter (Sub, which turns
    // flat areas into zeros) keep the GUI thread's pause short; any 8-bit RGBA PNG will do.
    z_stream zs{};
    if (deflateInit(&zs, Z_BEST_SPEED) != Z_OK)
        return std::nullopt;
    std::string idat;
    std::vector<uint8_t> row(row_bytes + 1);
    std::array<uint8_t, 1 << 16> buf;
    bool ok = true;
    for (uint32_t y = 0; y < image.height && ok; ++y) {
        const uint8_t* src = image.rgba.data() + row_bytes * y;
        row[0] = 1;
        // The first pixel has no left neighbour and is copied as it is; each later byte becomes
        // its difference, modulo 256, from the same channel one pixel before. Two pixels of
        // 10,20,30,255 give the row 1, 10,20,30,255, 0,0,0,0.
        std::copy_n(src, 4, row.data() + 1);
        for (uint64_t i = 4; i < row_bytes; ++i)
            row[1 + i] = uint8_t(src[i] - src[i - 4]);
        zs.next_in = row.data();
        zs.avail_in = uInt(row.size());
        const int flush = y + 1 == image.height ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        // A full output buffer may mean that more is waiting, so deflate is called again until it
        // leaves room. The last row also has to reach Z_STREAM_END, or the end of the stream would
        // be missing from the file.
        do {
            zs.next_out = buf.data();
            zs.avail_out = uInt(buf.size());
            rc = deflate(&zs, flush);
            if (rc == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            idat.append(reinterpret_cast<const char*>(buf.data()), buf.size() - zs.avail_out);
        } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    deflateEnd(&zs);
    // The whole image goes into a single IDAT chunk, and PNG limits a chunk's length to 2^31 - 1.
    if (!ok || idat.size() > 0x7FFFFFFFu)
        return std::nullopt;

    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put_be32(ihdr, image.width);
    put_be32(ihdr, image.height);
    // The length is given explicitly because the zero bytes would end a plain C string early.
    ihdr += std::string_view("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, not interlaced
    put_chunk(out, "IHDR", ihdr);
    put_chunk(out, "IDAT", idat);
    put_chunk(out, "IEND", {});
    return out;
}

uint64_t fnv1a64(std::string_view bytes) {
    return fnv1a64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

struct ExcludePatterns::Compiled {
    explicit Compiled(std::string_view pattern) : re(pattern, options()) {}
    static RE2::Options options() {
        RE2::Options o;
        // A pattern that does not compile is an expected user entry: update() tests ok() and drops
        // it, so RE2 need not log it.
        o.set_log_errors(false);
        return o;
    }
    RE2 re;
};

ExcludePatterns::ExcludePatterns() = default;
// Defaulted here and not in the header, because destroying the unique_ptr elements needs the
// complete Compiled type.
ExcludePatterns::~ExcludePatterns() = default;
ExcludePatterns::ExcludePatterns(ExcludePatterns&&) noexcept = default;
ExcludePatterns& ExcludePatterns::operator=(ExcludePatterns&&) noexcept = default;

void ExcludePatterns::update(const std::vector<std::string>& patterns) {
    if (patterns == source_)
        return;
    // The list is kept as given, including entries dropped below, so that a bad pattern does not
    // cause a recompile on every call.
    source_ = patterns;
    compiled_.clear();
    for (const std::string& p : patterns) {
        // An empty pattern would match every text and shut all of them out. Trimming serves this
        // test only; the pattern is compiled with its surrounding spaces.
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

// The result is the failure: nullopt means the file was written. The size is checked with an
// overflow test first, so a wrapped product cannot pass for a small image, and a failed write
// removes whatever was left at `path`.
std::optional<std::string> store_clip_image(const RgbaImage& image,
                                            const std::filesystem::path& path) {
    uint64_t needed = 0;
    if (__builtin_mul_overflow(uint64_t(image.width) * 4, uint64_t(image.height), &needed) ||
        needed > image.rgba.size())
        return std::string("图片尺寸与像素数不符");
    std::optional<std::string> png = encode_clip_png(image);
    if (!png)
        return std::string("PNG 编码失败");
    if (auto st = os::write_durable(path, *png, path); !st) {
        os::remove_file_quiet(path);
        return st.error().message();
    }
    return std::nullopt;
}

PreparedImage prepare_clip_image(const RgbaImage& image, const std::filesystem::path& staged) {
    PreparedImage out;
    out.hash = fnv1a64(image.rgba.data(), image.rgba.size());
    out.width = image.width;
    out.height = image.height;
    // On failure `staged` stays empty, which admit_image tests before removing a file. Hash and
    // size are already set, so a repeat is still recognised when the write failed.
    if ((out.error = store_clip_image(image, staged)))
        return out;
    out.staged = staged;
    return out;
}

Status ClipIntake::start_image_worker(std::function<void()> wake) {
    auto work = [](Job job) {
        Done done{job.seq, prepare_clip_image(job.image, job.staged)};
        // The pixels must be released before the trim below, otherwise they would still be in use
        // while it runs.
        job = {};
        // A screenshot's pixels and its PNG were tens of megabytes: give them back now
        // rather than let the island carry them until the panel closes.
        doz::os::trim_working_set();
        return done;
    };
    auto w = spawn_job_worker<Job, Done>("doz-island-clipimg", work, kUnbounded, std::move(wake));
    if (!w)
        return std::unexpected(w.error());
    worker_ = std::move(*w);
    return {};
}

// Must run once for each capture and before the other tests, as both callers do, because it clears
// the recorded number.
bool ClipIntake::own_write(DozadaState& state) {
    // The island's own write: the sequence number it recorded is used up either way.
    std::optional<uint32_t> own = std::exchange(state.clips.own_write_seq, std::nullopt);
    return own && *own == deps_.sequence_number();
}

bool ClipIntake::images_wanted(const DozadaState& state, const RgbaImage& image) const {
    // Images only while they are wanted.
    return image.width != 0 && image.height != 0 && state.config.clipboard.capture_images;
}

namespace {

// A repeat moves its entry to the front with a new time.
bool fold_repeat(ClipStore& store, uint64_t hash, uint64_t now) {
    auto& items = store.file.items;
    auto same =
        std::find_if(items.begin(), items.end(), [&](const ClipItem& c) { return c.hash == hash; });
    if (same == items.end())
        return false;
    same->created_at = now;
    // Moves the one entry forward and keeps the order of the rest: [A, B, C] with C repeated
    // becomes [C, A, B]. The entry keeps its id and stored image.
    std::rotate(items.begin(), same, same + 1);
    store.dirty = true;
    return true;
}

void insert_entry(DozadaState& state, ClipItem item) {
    ClipStore& store = state.clips;
    store.file.items.insert(store.file.items.begin(), std::move(item));
    // Trimming comes after the insertion so that the new entry counts towards the limits.
    trim_clip_history(store, state.config.clipboard.max_items, state.config.clipboard.max_image_mb);
    store.dirty = true;
}

}  // namespace

// Returns false for a repeat too, since no entry is added. The token is looked for in the full
// text, before the cut, so one that straddles the limit is still found; an empty token is skipped
// because it would be found in every text.
bool ClipIntake::admit_text(DozadaState& state, ClipText text,
                            const std::optional<std::string>& token) {
    const ClipboardCfg& cfg = state.config.clipboard;
    // The token stays out of the history, also inside a longer text.
    if (token && !token->empty() && text.text.find(*token) != std::string::npos)
        return false;
    // Blank, cut, excluded.
    if (trim_white_space(text.text).empty())
        return false;
    // The exclude patterns and the hash see the shortened text, so two long texts that agree up to
    // the limit count as a repeat.
    text.text.resize(prefix_bytes(text.text, cfg.max_text_chars));
    patterns_.update(cfg.exclude_patterns);
    if (patterns_.matches(text.text))
        return false;
    const uint64_t hash = fnv1a64(text.text);
    const uint64_t now = deps_.unix_now();
    // Tested before an id is allocated, so a repeat uses none up.
    if (fold_repeat(state.clips, hash, now))
        return false;

    // A new entry.
    std::optional<uint64_t> id = allocate_clip_id(state.clips);
    if (!id)
        return false;
    ClipItem item;
    item.id = *id;
    item.hash = hash;
    item.created_at = now;
    item.kind = ClipKind::text;
    item.text = std::move(text.text);
    insert_entry(state, std::move(item));
    return true;
}

bool ClipIntake::admit_image(DozadaState& state, PreparedImage image) {
    ClipStore& store = state.clips;
    const uint64_t now = deps_.unix_now();
    // A repeat already has its stored picture, so the new staging file is surplus and is deleted.
    if (fold_repeat(store, image.hash, now)) {
        if (!image.staged.empty())
            os::remove_file_quiet(image.staged);
        return false;
    }
    std::optional<uint64_t> id = allocate_clip_id(store);
    if (!id) {
        if (!image.staged.empty())
            os::remove_file_quiet(image.staged);
        return false;
    }
    std::string name = clip_image_name(*id);
    const std::filesystem::path target = store.image_dir / name;
    // A failed rename is turned into the same `error` that a failed encode or write leaves, so one
    // branch below reports them all.
    if (!image.error && image.staged != target) {
        if (auto st = os::replace_file(image.staged, target); !st) {
            os::remove_file_quiet(image.staged);
            image.error = st.error().message();
        }
    }
    if (image.error) {
        // Shown by the clipboard tab; logged once here, not with every later save.
        store.image_error = "保存图片失败：" + *image.error;
        ::dozada::dozada_log(fmt::format("clipboard image not stored: {}", *image.error));
        return false;
    }
    // A stored image clears the message of an earlier failure.
    store.image_error.reset();
    ClipItem item;
    item.id = *id;
    item.hash = image.hash;
    item.created_at = now;
    item.kind = ClipKind::image;
    item.image = std::move(name);
    item.width = image.width;
    item.height = image.height;
    insert_entry(state, std::move(item));
    return true;
}

// Works without the queue: the image is encoded on the calling thread, and the capture does not
// wait for images that take_captures still holds.
bool ClipIntake::apply(DozadaState& state, CapturedClip clip,
                       const std::optional<std::string>& token) {
    if (own_write(state))
        return false;
    if (ClipText* text = std::get_if<ClipText>(&clip))
        return admit_text(state, std::move(*text), token);
    RgbaImage& image = std::get<RgbaImage>(clip);
    if (!images_wanted(state, image))
        return false;
    // The file is written under the name the entry will have, known only after the
    // repeat check; it is renamed into place when the id is taken.
    const uint64_t seq = next_job_++;
    return admit_image(state, prepare_clip_image(image, state.clips.image_dir /
                                                            fmt::format(".incoming-{}.png", seq)));
}

size_t ClipIntake::take_captures(Receiver<CapturedClip>& rx, DozadaState& state) {
    while (auto got = rx.try_recv()) {
        if (own_write(state))
            continue;
        if (RgbaImage* image = std::get_if<RgbaImage>(&*got.value)) {
            // The setting is read when the capture arrives; an image already with the worker is
            // still admitted if capturing is switched off meanwhile.
            if (!images_wanted(state, *image))
                continue;
            const uint64_t seq = next_job_++;
            std::filesystem::path staged =
                state.clips.image_dir / fmt::format(".incoming-{}.png", seq);
            if (worker_ && worker_->jobs.send(Job{seq, std::move(*image), staged})) {
                // The empty slot holds the image's place in the order until a result with the same
                // number arrives. Numbers start at 1, so 0 can mark text slots.
                queue_.push_back(Slot{std::nullopt, seq, std::nullopt});
                continue;
            }
            queue_.push_back(Slot{std::nullopt, seq, prepare_clip_image(*image, staged)});
            continue;
        }
        queue_.push_back(Slot{std::move(std::get<ClipText>(*got.value)), 0, std::nullopt});
    }
    if (worker_) {
        while (auto got = worker_->done.try_recv()) {
            // Results are matched by job number, not by position, because texts may stand between
            // the images.
            auto slot = std::find_if(queue_.begin(), queue_.end(),
                                     [&](const Slot& s) { return s.job == got.value->seq; });
            if (slot != queue_.end())
                slot->image = std::move(got.value->image);
        }
    }

    // The token file is read once per batch, and not at all on the many ticks without one.
    std::optional<std::optional<std::string>> token;
    size_t added = 0;
    // Stops at the first image without a result. With [image 1 unfinished, text, image 2 finished]
    // nothing leaves; once image 1 arrives, all three leave in one call.
    while (!queue_.empty() && (queue_.front().text || queue_.front().image)) {
        Slot slot = std::move(queue_.front());
        queue_.pop_front();
        if (slot.text) {
            // The outer optional says whether the token was read, the inner whether there is one,
            // so a missing token is not read again for each text.
            if (!token)
                token = deps_.api_token();
            added += admit_text(state, std::move(*slot.text), *token) ? 1 : 0;
        } else {
            added += admit_image(state, std::move(*slot.image)) ? 1 : 0;
        }
    }
    return added;
}

}  // namespace doz::dozada
