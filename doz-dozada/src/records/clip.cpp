/*
 * Reads, writes and bounds the clipboard history: a JSON index plus one PNG per image entry in a
 * separate folder. Loading parses the index and settles next_id; allocate_clip_id then hands out
 * ids whose image names are still free on disk. An image file is reached only through
 * clip_image_path, which ties its name to the entry's id. Trimming removes entries together with
 * their files and marks the store dirty, leaving the save to the caller.
 */
#include "records/clip.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "doz/config_store.hpp"
#include "doz/json_strict.hpp"
#include "doz/os/files.hpp"
#include "records/record_file.hpp"
#include "settings/config.hpp"

namespace doz::dozada {
namespace {

// Indexed by the value of ClipKind in both directions, so the order must match the enum;
// reordering would also change the meaning of stored files.
constexpr std::array<std::string_view, 2> kClipKindNames = {"text", "image"};
constexpr uint64_t kMiB = 1024 * 1024;

JsonStatus read_clip_kind(const JsonValue& v, ClipKind& out) {
    size_t index = 0;
    if (auto st = read_json_unit_variant(v, index, kClipKindNames); !st)
        return st;
    out = static_cast<ClipKind>(index);
    return {};
}

// The writing side of read_json for ClipItem: a field added here needs its counterpart there,
// under the same key.
JsonValue item_json(const ClipItem& c) {
    JsonValue o = JsonValue::object();
    o.add("id", c.id);
    o.add("kind", clip_kind_name(c.kind));
    o.add("text", c.text);
    o.add("image", JsonValue::optional(c.image));
    o.add("width", c.width);
    o.add("height", c.height);
    o.add("hash", c.hash);
    o.add("created_at", c.created_at);
    o.add("pinned", c.pinned);
    o.add("note", c.note);
    return o;
}

std::vector<uint64_t> item_ids(const ClipFile& file) {
    std::vector<uint64_t> ids;
    ids.reserve(file.items.size());
    for (const ClipItem& c : file.items)
        ids.push_back(c.id);
    return ids;
}

// Gives nullopt for a text entry, for an image name that does not match the id and for a file that
// is gone, so none of these weigh on the image budget.
std::optional<uint64_t> stored_image_size(const std::filesystem::path& dir, const ClipItem& item) {
    auto path = clip_image_path(dir, item);
    if (!path)
        return std::nullopt;
    return os::file_size(*path);
}

}  // namespace

JsonStatus read_json(const JsonValue& v, ClipItem& c) {
    // Supplies the defaults for fields absent from the file; id, kind, hash and created_at have
    // none and must be present.
    const ClipItem d;
    JsonRecord r(v, "struct ClipItem");
    r.required("id", c.id)
        .required_with("kind", c.kind, read_clip_kind)
        .field("text", c.text, d.text)
        .field("image", c.image, d.image)
        .field("width", c.width, d.width)
        .field("height", c.height, d.height)
        .required("hash", c.hash)
        .required("created_at", c.created_at)
        .field("pinned", c.pinned, d.pinned)
        .field("note", c.note, d.note);
    return r.finish();
}

JsonStatus read_json(const JsonValue& v, ClipFile& f) {
    // An absent next_id reads as 0 and is settled by load_clip_file_from.
    JsonRecord r(v, "struct ClipFile");
    r.field("next_id", f.next_id, 0).field("items", f.items, {});
    return r.finish();
}

std::string_view clip_kind_name(ClipKind kind) {
    return kClipKindNames[static_cast<size_t>(kind)];
}

Result<ClipFile> parse_clip_file(std::string_view text) {
    return parse_json_as<ClipFile>(text);
}

std::string serialize_clip_file(const ClipFile& file) {
    JsonValue items = JsonValue::array();
    for (const ClipItem& c : file.items)
        items.push(item_json(c));
    JsonValue root = JsonValue::object();
    root.add("next_id", file.next_id);
    root.add("items", std::move(items));
    return write_json_pretty(root);
}

std::filesystem::path dozada_clipboard_path() {
    return dozada_data_dir() / "dozada_clipboard.json";
}
std::filesystem::path dozada_clipboard_image_dir() {
    return dozada_data_dir() / "dozada_clipboard";
}

ClipFile load_clip_file_from(const std::filesystem::path& path,
                             const std::filesystem::path& image_dir) {
    (void)os::create_dirs(image_dir);  // a failure shows later, when an image is stored
    // Returned when the index cannot be read or parsed; ids then start at 1.
    ClipFile empty{1, {}};
    auto text = read_record_text(path, "clipboard index");
    if (!text)
        return empty;
    auto parsed = parse_clip_file(*text);
    if (!parsed) {
        report_record_parse_failure(path, "clipboard index", parsed.error().text());
        return empty;
    }
    // A successful parse lifts a read-only mark that an earlier failure may have left, so saves
    // are possible again.
    clear_read_only(path);
    // A stored next_id at or below an existing id would reuse that id and its image name.
    parsed->next_id = next_free_id(parsed->next_id, item_ids(*parsed))
                          .value_or(std::numeric_limits<uint64_t>::max());
    return std::move(*parsed);
}

ClipFile load_clip_file() {
    return load_clip_file_from(dozada_clipboard_path(), dozada_clipboard_image_dir());
}

std::string clip_image_name(uint64_t id) {
    return fmt::format("{}.png", id);
}

// The stored name is accepted only if it equals the one derived from the id: entry 7 must say
// "7.png". A hand-edited index with another name or a path therefore gives nullopt, and
// delete_clip_file leaves that file alone.
std::optional<std::filesystem::path> clip_image_path(const std::filesystem::path& image_dir,
                                                     const ClipItem& item) {
    if (!item.image || *item.image != clip_image_name(item.id))
        return std::nullopt;
    return image_dir / *item.image;
}

void delete_clip_file(const std::filesystem::path& image_dir, const ClipItem& item) {
    if (auto path = clip_image_path(image_dir, item))
        os::remove_file_quiet(*path);
}

// Skips ids used in the index as well as image names left on disk. With next_id 5, an entry 5 and
// a stray 6.png, it passes 6, returns 7 and sets next_id to 8. Gives nullopt, with next_id
// unchanged, when no id is free.
std::optional<uint64_t> allocate_clip_id(ClipStore& store) {
    auto ids = item_ids(store.file);
    auto id = next_free_id(store.file.next_id, ids);
    // Skip names that are taken on disk; each step moves strictly upwards, so this ends.
    while (id && os::file_size(store.image_dir / clip_image_name(*id))) {
        uint64_t taken = *id;
        id = next_free_id(taken + 1, ids);
    }
    if (!id)
        return std::nullopt;
    store.file.next_id = *id + 1;
    return id;
}

// Applies the entry limit first and the image budget to what remains. Both favour the front of the
// list, where the newest entries are, and neither removes a pinned one.
void trim_clip_history(ClipStore& store, uint64_t max_items, uint64_t max_image_mb) {
    auto& items = store.file.items;
    bool removed = false;

    if (items.size() > max_items) {
        std::vector<ClipItem> kept;
        uint64_t count = 0;
        for (ClipItem& item : items) {
            // Pinned entries use up places too, but are kept beyond the limit. With a limit of 2
            // and A, B, C (pinned), D, the result is A, B, C.
            if (count < max_items || item.pinned) {
                ++count;
                kept.push_back(std::move(item));
            } else {
                delete_clip_file(store.image_dir, item);
                removed = true;
            }
        }
        items = std::move(kept);
    }

    // Zero means no image budget at all, not a budget of nothing.
    if (max_image_mb != 0) {
        uint64_t budget = 0;
        // From 2^44 MiB on, the byte count no longer fits 64 bits; the largest value then stands
        // in, where a wrapped product could be tiny and delete nearly everything.
        if (__builtin_mul_overflow(max_image_mb, kMiB, &budget))
            budget = std::numeric_limits<uint64_t>::max();
        uint64_t total = 0;
        for (const ClipItem& item : items) {
            if (auto size = stored_image_size(store.image_dir, item))
                total = total > std::numeric_limits<uint64_t>::max() - *size
                            ? std::numeric_limits<uint64_t>::max()
                            : total + *size;
        }
        // One pass from the oldest entry: it ends when the total fits or when no unpinned
        // image is left, whatever the pinned images add up to.
        // Marked by position, not id: a hand-edited file may repeat an id.
        std::vector<bool> marked(items.size(), false);
        bool any = false;
        // With a budget of 10 MiB and images of 6, 5 and 4 MiB from newest to oldest, the total of
        // 15 falls to 11 and then to 6, so the two oldest are marked and the newest stays.
        for (size_t i = items.size(); i-- > 0 && total > budget;) {
            const ClipItem& item = items[i];
            if (item.pinned || !item.image)
                continue;
            auto size = stored_image_size(store.image_dir, item);
            // Removing an entry without a file would free no space, so it stays.
            if (!size)
                continue;
            // The size is read afresh and may have grown since the sum was made; stopping at 0
            // keeps the unsigned total from wrapping and marking further entries.
            total = *size > total ? 0 : total - *size;
            marked[i] = true;
            any = true;
        }
        if (any) {
            // Files are deleted only now, after the marking, while the unmarked entries move over
            // in their old order.
            std::vector<ClipItem> kept;
            for (size_t i = 0; i < items.size(); ++i) {
                if (marked[i]) {
                    delete_clip_file(store.image_dir, items[i]);
                    removed = true;
                } else {
                    kept.push_back(std::move(items[i]));
                }
            }
            items = std::move(kept);
        }
    }

    // Set only when something was removed, so a trim without effect causes no save and a flag
    // already set is kept.
    if (removed)
        store.dirty = true;
}

}  // namespace doz::dozada
