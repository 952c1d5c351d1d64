#pragma once
// Creating files that must not exist yet: the name is taken atomically (a file, folder
// or link already there fails with doz::os::FsCondition::already_exists) and a link at
// the name is never followed.

#include <filesystem>
#include <string_view>

#include "doz/error.hpp"

namespace doz::dozada::win {

// Creates `path` (mode 0600) holding `bytes`. A failed write leaves the file behind.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace doz::dozada::win
