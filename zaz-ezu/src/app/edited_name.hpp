#pragma once
// A name edited as text, taken back to the bytes it is to have. A name that is not UTF-8
// is shown with U+FFFD for each invalid run of bytes; the parts the user left as they were
// (the longest unchanged start and end) keep the name's own bytes, and only the edited
// middle is the typed UTF-8. A valid UTF-8 name comes back as typed.

#include <string>
#include <string_view>

namespace doz::box {

// `original` is the name's bytes, `edited` the text the user ended with.
std::string edited_name_bytes(std::string_view original, std::string_view edited);

}  // namespace doz::box
