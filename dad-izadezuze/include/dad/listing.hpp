#pragma once
// Listings: the desktop, the library and single folders as LibraryEntry records, with
// the three rules of what is shown (dot names never; `ignore` patterns drop items;
// hidden items only with show_hidden or when the organizer recorded them in `hidden`).
// Every call reads the file system afresh; the caller's thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dad/config.hpp"
#include "dad/entry.hpp"
#include "dad/organizer.hpp"

namespace dad {

struct CategoryTotal {
    std::string key;
    std::string label;
    uint64_t count = 0;  // entries of the category, folders included
    uint64_t bytes = 0;  // sizes of those entries that are files
    friend bool operator==(const CategoryTotal&, const CategoryTotal&) = default;
};

struct LibraryListing {
    std::vector<LibraryEntry> entries;      // classified
    std::vector<CategoryTotal> categories;  // one per category, in the configuration's order
};

struct FolderListing {
    std::vector<LibraryEntry> entries;  // at most 500, unclassified
    uint64_t found = 0;                 // items kept, or 4001 when reading stopped early
};

// The folder's listable entries in listing order (folders first, then names); an
// unreadable folder gives an empty list.
std::vector<LibraryEntry> read_dir_entries(const std::filesystem::path& dir);

// Whether a listing shows the entry under the configuration's ignore patterns,
// show_hidden and hidden records.
bool entry_is_listed(const OrganizerConfig& config, const LibraryEntry& entry);
inline bool entry_is_listed(const Organizer& o, const LibraryEntry& e) {
    return entry_is_listed(o.config, e);
}

// "?" is any one character, "*" any run; compares code points.
bool glob_match(std::string_view pattern, std::string_view text);

// The entry's category key: its manual category when that exists, "folder" for folders,
// else the first category (not "other") listing its extension, else "other".
std::string classify_entry(const OrganizerConfig& config, const LibraryEntry& entry);
inline std::string classify_entry(const Organizer& o, const LibraryEntry& e) {
    return classify_entry(o.config, e);
}

// The desktop's listed entries, classified.
std::vector<LibraryEntry> list_desktop(const Organizer& organizer);

// Makes the items recorded in `hidden` visible again (desktop items only), empties the
// record and persists it; then lists the library, classified, with per-category totals.
LibraryListing list_library(Organizer& organizer);

// The most threads a listing reads a big folder's metadata on at once.
inline constexpr unsigned kListingReaders = 4;

// Each entry a listing of `dir` holds (list_desktop's for the desktop, list_library's for
// the library), classified, handed to each(reader, entry) in no particular order, from up
// to kListingReaders threads at once: calls with the same reader (< kListingReaders) come
// one at a time. None is kept, so a digest of a listing costs no copy of it.
void for_each_listed(const Organizer& organizer, const std::filesystem::path& dir,
                     const std::function<void(unsigned reader, const LibraryEntry&)>& each);

// One folder's listed entries in the user's order: reads at most 4000 kept items and
// returns at most 500.
FolderListing list_folder(const Organizer& organizer, const std::filesystem::path& dir);

}  // namespace dad
