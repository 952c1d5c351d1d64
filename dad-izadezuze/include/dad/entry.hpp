#pragma once
// One listed file or folder. Plain data, copied freely; owned by the list holding it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace dad {

struct LibraryEntry {
    std::filesystem::path path;  // the listed folder joined with the name
    std::string name;            // UTF-8, invalid bytes as U+FFFD
    std::string ext;             // files: after the last dot, ASCII-lowered; empty for folders
    std::string category;        // a category key; empty until classified
    uint64_t size = 0;           // bytes; 0 for folders
    uint64_t modified = 0;       // seconds since 1970 UTC; 0 for earlier times
    uint64_t created = 0;        // seconds since 1970 UTC; 0 when unknown or earlier
    bool is_dir = false;         // a folder that is not a link
    bool hidden = false;
    bool system = false;  // no such attribute here; always off
    bool manual = false;  // overrides holds the entry's path key

    // The entry of the item at `path`, or nullopt when it is not listable: no name, a
    // dot name, or metadata that cannot be read. Links are not followed.
    static std::optional<LibraryEntry> from_path(const std::filesystem::path& path);

    friend bool operator==(const LibraryEntry&, const LibraryEntry&) = default;
};

}  // namespace dad
