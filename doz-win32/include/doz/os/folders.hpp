#pragma once
// Well-known folders of the user and the program. Never fails: each lookup has a
// fallback. Callable from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "doz/error.hpp"

namespace doz::os {

// Environment variable, or nullopt when unset (an empty value counts as set).
std::optional<std::string> env(std::string_view name);

// The shared data folder of the three programs (`doz` in the local application-data
// folder). Created with mode 0700 on every call; a failure to create it is ignored and
// the path is returned in any case. The first call for a folder checks it
// (check_data_folder, doz/os/data_trust.hpp): one of this user that others may write is
// set back to 0700, one of another user is reported and its files are not read.
std::filesystem::path data_dir();

// The user's home folder (USERPROFILE first, so tests can point it elsewhere, then HOME).
std::filesystem::path home_dir();

// A shell folder by its Windows value name: "Desktop" or "Personal" (documents).
// nullopt for other names.
std::optional<std::filesystem::path> shell_folder(std::string_view value_name);

// Private per-user runtime folder for lock files: $XDG_RUNTIME_DIR/doz, else
// /tmp/doz-<uid>. Created 0700; fails when it exists but is not a folder of this user.
Result<std::filesystem::path> runtime_dir();

// Private per-user temporary folder (0700, owner checked) below $TMPDIR or /tmp:
// "<tmp>/<name>-<uid>" for the given name.
Result<std::filesystem::path> private_temp_dir(std::string_view name);

// Creates `dir` (and parents) with mode 0700 and checks that it is a real folder owned
// by this user, tightening its mode to 0700 when looser.
Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& dir);

// Folder of the running executable.
std::filesystem::path exe_dir();

// Current working folder, or nullopt when it cannot be read.
std::optional<std::filesystem::path> current_dir();

}  // namespace doz::os
