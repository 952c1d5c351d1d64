#pragma once
// Reading the file behind an address that a desktop program hands over (a "file://"
// URL). Only local regular files are read, up to a size limit; other addresses are
// never fetched.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace doz::dozada::win {

// The bytes of the local regular file (links followed) that `url` names, when it holds
// 1 to `max_bytes` bytes; nullopt for any other address or file.
std::optional<std::string> read_local_url(std::string_view url, uint64_t max_bytes);

}  // namespace doz::dozada::win
