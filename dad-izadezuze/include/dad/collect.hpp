#pragma once
// Collecting items into the library and the manual-category records. These change only
// the in-memory configuration; the caller persists the records afterwards
// (OrganizerConfig::persist). Caller's thread; the Organizer is used exclusively.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dad/config.hpp"
#include "dad/organizer.hpp"
#include "doz/os/fs_ops.hpp"

namespace dad {

// A path that collect_into_library left where it was, and why: a refusal's text or the
// move's error text.
struct CollectSkip {
    std::filesystem::path path;  // normalised
    std::string reason;
};

// What a message to the user says of the paths a collect left where they were: the first
// by name with its reason, and how many there were; empty when none was left.
std::string skipped_note(const std::vector<CollectSkip>& skipped);

// Moves each path into the library (refusals and failures are written to standard
// error and skipped) and clears the records of each item's library path. Returns how
// many of the paths are in the library afterwards, moved now or found there already.
// With `folders`, the folders the moves changed last are handed to it instead of being
// flushed at the end (MoveBatch::finish): the caller flushes them before the records.
// With `skipped`, each path left where it was is added to it with its reason, in the
// order of `paths`, for a caller that tells the user.
uint64_t collect_into_library(Organizer& organizer, const std::vector<std::filesystem::path>& paths,
                              doz::os::DirSyncBatch* folders = nullptr,
                              std::vector<CollectSkip>* skipped = nullptr);

// Takes the item out of `excluded` and, when a category has exactly `category_key`,
// records it as the item's manual category.
void assign_category_override(OrganizerConfig& config, const std::filesystem::path& item,
                              std::string_view category_key);

// Whether `overrides` holds the item's path key (the value is not examined).
bool has_override(const std::map<std::string, std::string>& overrides,
                  const std::filesystem::path& item);

// Tells the desktop shell that the folder's content changed.
void notify_dir_changed(const std::filesystem::path& dir);

}  // namespace dad
