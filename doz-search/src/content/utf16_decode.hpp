#pragma once
// UTF-16 to UTF-8 for the content search. A unit that is no character (a lone or reversed
// surrogate, an odd byte left at the end) becomes U+FFFD, so the text is always valid UTF-8.
//
// Any thread; the state between calls is the caller's.

#include <cstddef>
#include <string_view>

namespace doz::search {

// Decodes the units of `raw` into `out`, which has room for three bytes a unit and six
// more; a high surrogate at the end waits in `high` for the next call, and unless `last`
// an odd byte at the end is left. Returns the bytes consumed; `out` ends past the text.
size_t decode_utf16(std::string_view raw, bool little, bool last, char16_t& high, char*& out);

// The same with 256-bit vectors at most (the narrow path where they are missing either),
// for the processors without the wide vector compress.
size_t decode_utf16_avx2(std::string_view raw, bool little, bool last, char16_t& high, char*& out);

// The same without the vector paths, for the processors that lack them.
size_t decode_utf16_narrow(std::string_view raw, bool little, bool last, char16_t& high,
                           char*& out);

}  // namespace doz::search
