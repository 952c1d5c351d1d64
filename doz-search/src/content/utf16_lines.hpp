#pragma once
// Lines of UTF-16 text found in its undecoded bytes: a term's bytes as 16-bit units, and
// the line feeds (the unit U+000A) that bound and count the lines. A line feed unit ends
// a line both before and after decoding, and no surrogate pair holds one, so a line
// decodes alone as it does in its file.
//
// The bytes given start at a unit's start, and the offsets into them are even. Pure;
// any thread.

#include <cstddef>
#include <optional>
#include <string_view>

#include "content/literal_finder.hpp"

namespace doz::search {

// A finder of `term` (UTF-8) as the units of that byte order, ASCII letters case-blind
// when `ascii_fold`; none when the term is not valid UTF-8 or holds U+FFFD, as then no
// text decoded from UTF-16 holds it alike (decoded text is valid, and U+FFFD also comes
// of broken units).
std::optional<LiteralFinder> utf16_literal_finder(std::string_view term, bool little,
                                                  bool ascii_fold);

// Line feed units in the whole units of [begin, end).
size_t count_lf_units(const char* begin, const char* end, bool little);

// Past the first line feed unit at or after `from`; bytes.size() when there is none.
size_t next_line_end(std::string_view bytes, size_t from, bool little);

// Past the last line feed unit that starts in [from, to); `from` when there is none.
size_t last_line_end(std::string_view bytes, size_t from, size_t to, bool little);

// Whether the last whole unit of `line` is a line feed.
bool ends_with_line_feed(std::string_view line, bool little);

}  // namespace doz::search
