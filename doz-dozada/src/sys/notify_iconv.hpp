#pragma once
// Charset conversion for decoding mail headers, over the system's converter.
//
// Threads: any thread; nothing is shared.

#include <optional>
#include <string>
#include <string_view>

namespace doz::dozada::win {

// `bytes` in the converter's charset `from_code` as UTF-8; each invalid or truncated
// sequence becomes U+FFFD. nullopt when the system has no such converter.
std::optional<std::string> convert_to_utf8_lossy(std::string_view from_code,
                                                 std::string_view bytes);

}  // namespace doz::dozada::win
