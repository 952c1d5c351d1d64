#pragma once
// The organizer's run-time object: the configuration with the resolved library and
// desktop folders. Built afresh whenever the configuration is (re)loaded; nothing is
// cached between builds. Owned by its caller; not shared between threads.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "dad/config.hpp"

namespace dad {

struct Organizer {
    OrganizerConfig config;
    std::filesystem::path library;
    std::filesystem::path desktop;
    // Path key -> successive reloads that missed the recorded item; kept by the box.
    std::map<std::string, uint8_t> miss_counts;
};

// A user shell folder by its value name ("Desktop" or "Personal"); nullopt when unknown.
std::optional<std::string> shell_folder(std::string_view value_name);

// The library folder the configuration names (library_root, else the documents folder
// joined with "doz收纳"), before the desktop check; creates nothing.
std::filesystem::path configured_library_path(const OrganizerConfig& config);

// Resolves the desktop and the library, replaces a library inside the desktop by the data
// folder's "library" (rewriting config.library_root), creates the library folder. Never
// fails; writes its two messages to standard error.
Organizer resolve_library_root(OrganizerConfig config);

// Removes what moves killed before they ended left in the library and on the desktop
// (sweep_move_leftovers); a program that moves items calls it when it starts.
std::size_t sweep_move_leftovers(const Organizer& organizer);

}  // namespace dad
