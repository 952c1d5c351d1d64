#pragma once
// Lexical path functions of the organizer. None of them but is_reparse_point looks at
// the file system. Path identity follows the file system: comparisons are
// case-sensitive, and "/" is the only separator.
//
// Pure functions; any thread.

#include <filesystem>
#include <string>
#include <vector>

namespace dad {

// Drops "." parts, lets ".." remove the name before it (kept at the start of a relative
// path, dropped right after the root), joins the names by one "/" and never ends in a
// separator except the bare root. An empty or all-"." path gives the empty path.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// Whether normalize_path gives `path` back as it is.
bool is_normalized(const std::filesystem::path& path);

// The text under which organizer.toml records an item: the normalised path as UTF-8,
// invalid bytes as U+FFFD.
std::string path_key(const std::filesystem::path& path);

// Whether the two paths name the same item (equal path keys).
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `path` is `base` or lies below it, component by component after normalising
// both. Every path starts with a base that normalises to the empty path.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base);

// The root, or a path inside a system folder (SystemRoot, ProgramFiles,
// ProgramFiles(x86), ProgramData when set, and the system's own top-level folders).
bool is_system_dir(const std::filesystem::path& path);

// The system folders is_system_dir tests: the ones the environment names, then the
// system's own top-level folders.
std::vector<std::filesystem::path> system_folders();

// Whether the item itself is a symbolic link (the last component is not followed) or
// the root of a mounted file system. False when nothing can be read.
bool is_reparse_point(const std::filesystem::path& path);

}  // namespace dad
