#pragma once
// The application index: the thread "doz-island-apps" walks the user's and the system's
// XDG applications folders once, collects every desktop entry as an AppEntry, sorts the
// list by key, drops repeated names and sends the whole list once.
//
// Threads: scan_shortcuts and build_app_index on any thread; the thread sends once and ends.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "doz/channel.hpp"
#include "doz/error.hpp"

namespace doz::dozada {

struct AppEntry {
    std::string name;            // the entry's name, trimmed; never empty, never starting with "~"
    std::string key;             // name lower-cased by the full Unicode rules
    std::filesystem::path path;  // the desktop entry file
    friend bool operator==(const AppEntry&, const AppEntry&) = default;
};

inline constexpr uint8_t kAppIndexMaxDepth = 5;
inline constexpr size_t kAppIndexMaxEntries = 4000;

// The roots in order: $XDG_DATA_HOME/applications (else ~/.local/share/applications),
// then each folder of $XDG_DATA_DIRS (else /usr/local/share:/usr/share) joined with
// "applications".
std::vector<std::filesystem::path> app_index_roots();

// Adds the desktop entries of `folder` and of its subfolders (at most 5 levels below a
// root at depth 0; no folder is entered once the list holds 4000 entries).
void scan_shortcuts(const std::filesystem::path& folder, uint8_t depth,
                    std::vector<AppEntry>& list);

// Scans the roots in order, sorts by key (bytes; stable, so the earlier root wins) and
// drops entries whose key equals the previous kept key.
std::vector<AppEntry> build_app_index(const std::vector<std::filesystem::path>& roots);

// The body of "doz-island-apps": builds the index over app_index_roots() and sends it.
void app_index_thread(Sender<std::vector<AppEntry>> sender);

// Starts "doz-island-apps".
Status start_app_index(Sender<std::vector<AppEntry>> sender);

}  // namespace doz::dozada
