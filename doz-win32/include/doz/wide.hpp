#pragma once
// Text for system calls. Inside the programs text is UTF-8; the Win32 calls take
// NUL-terminated UTF-16. On Linux native names are bytes, so os_to_wide is a byte-exact
// pass-through that only appends the terminator.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace doz {

// UTF-16 units of the text followed by one unit 0. Invalid UTF-8 becomes U+FFFD.
std::u16string to_wide(std::string_view utf8);

// The native string type a system call takes (char on Linux, wchar_t on Windows).
using NativeString = std::filesystem::path::string_type;

// The path's own native units unchanged, followed by one terminator unit.
NativeString os_to_wide(const std::filesystem::path& path);

// "MM-DD hh:mm" in local time of a Unix time in seconds, or "" when the time cannot be
// represented.
std::string format_file_time(uint64_t unix_secs);

}  // namespace doz
