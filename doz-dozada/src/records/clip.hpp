#pragma once
// The clipboard history and its file dozada_clipboard.json, with the stored images in the
// folder dozada_clipboard beside it. An image entry's file is always "{id}.png" of that
// entry: a stored `image` naming anything else is never used to read or delete a file.
//
// Threads: the records and the store belong to the island's GUI thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doz/error.hpp"

namespace doz::dozada {

enum class ClipKind : uint8_t { text = 0, image = 1 };

// "text", "image".
std::string_view clip_kind_name(ClipKind kind);

struct ClipItem {
    uint64_t id = 0;
    ClipKind kind = ClipKind::text;
    std::string text;                  // empty for an image
    std::optional<std::string> image;  // "{id}.png" for an image entry
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t hash = 0;        // FNV-1a 64 of the text bytes or the RGBA pixels
    uint64_t created_at = 0;  // Unix seconds, renewed when captured again
    bool pinned = false;
    std::string note;

    friend bool operator==(const ClipItem&, const ClipItem&) = default;
};

struct ClipFile {
    uint64_t next_id = 0;
    std::vector<ClipItem> items;  // newest first
    friend bool operator==(const ClipFile&, const ClipFile&) = default;
};

// The clipboard history as the application state holds it.
struct ClipStore {
    ClipFile file;
    std::filesystem::path path;
    std::filesystem::path image_dir;
    std::optional<std::string> save_error;   // text of the last failed index save
    std::optional<std::string> image_error;  // an image capture that could not be stored
    std::optional<uint32_t> own_write_seq;
    bool dirty = false;
};

Result<ClipFile> parse_clip_file(std::string_view text);
std::string serialize_clip_file(const ClipFile& file);

// dozada_data_dir() / "dozada_clipboard.json" and / "dozada_clipboard".
std::filesystem::path dozada_clipboard_path();
std::filesystem::path dozada_clipboard_image_dir();

// Reads the history at start (creating the image folder); never fails. The rules are
// those of load_task_file, with the line "[doz-island] clipboard index parse failed ({})".
ClipFile load_clip_file();
ClipFile load_clip_file_from(const std::filesystem::path& path,
                             const std::filesystem::path& image_dir);

// "{id}.png".
std::string clip_image_name(uint64_t id);
// The stored image file of an entry: image_dir / "{id}.png" when the entry's `image` is
// exactly that name, else nullopt.
std::optional<std::filesystem::path> clip_image_path(const std::filesystem::path& image_dir,
                                                     const ClipItem& item);
// Removes an entry's stored image file (only by clip_image_path); errors are ignored.
void delete_clip_file(const std::filesystem::path& image_dir, const ClipItem& item);

// Hands out the id of a new entry and advances `next_id`: never below any stored id + 1,
// and never one whose "{id}.png" already exists in the image folder (a file the history
// does not know may still belong to an unreadable index). nullopt when no id is left.
std::optional<uint64_t> allocate_clip_id(ClipStore& store);

// Keeps the history within `max_items` (pinned entries always stay) and the image budget
// of `max_image_mb` MiB (0: none), dropping the oldest unpinned images first and deleting
// the files of dropped entries; marks the store dirty when it dropped any.
void trim_clip_history(ClipStore& store, uint64_t max_items, uint64_t max_image_mb);

}  // namespace doz::dozada
