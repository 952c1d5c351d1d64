#pragma once
// GB18030 through the system's converter: a UTF-8 text's GB18030 bytes, and what it gives
// for each code of a list, from which the decoder's tables are made.
//
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doz::search::sys {

// The GB18030 bytes of a UTF-8 text; none when the text holds a character GB18030
// cannot encode or the converter is not available.
std::optional<std::string> gb18030_encode(std::string_view text);

// The code point the converter gives for each `width`-byte code of `codes` taken on its
// own, 0 for a code it refuses. None when the converter is not available or a code gives
// anything but one character.
std::optional<std::vector<char32_t>> gb18030_code_points(std::string_view codes, size_t width);

}  // namespace doz::search::sys
