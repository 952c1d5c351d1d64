#pragma once
// The first bytes of a regular file, for a look at a format's header without reading the
// whole file.
//
// Threads: any.

#include <cstddef>
#include <filesystem>
#include <string>

#include "doz/error.hpp"

namespace doz::dozada::win {

// At most `max_bytes` from the start of the regular file `path` (fewer when it is
// shorter). Fails like doz::os::open_regular for a missing file or one that is not
// regular.
Result<std::string> read_file_head(const std::filesystem::path& path, size_t max_bytes);

}  // namespace doz::dozada::win
