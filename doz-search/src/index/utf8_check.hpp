#pragma once
// The strict UTF-8 test of texts read in bulk: a snapshot's records, a matched line.
// Valid means no overlong form, no surrogate, nothing above U+10FFFF, nothing cut short.
//
// Pure functions; any thread.

#include <cstddef>

namespace doz::search {

// Checked sixteen bytes at a time while the text is ASCII; the quickest for short texts.
bool utf8_text_valid(const char* p, size_t n);
// The same test without the ASCII pass first, for the rest of a text from its first byte
// >= 0x80 when the caller has already found it.
bool utf8_text_valid_from_high(const char* p, size_t n);
// The same test over many texts at once, without a branch on their bytes where the CPU has
// the wide vectors. Texts back to back with ASCII bytes between them are valid together
// exactly when each is valid on its own, since no sequence can run across an ASCII byte.
bool utf8_texts_valid(const char* p, size_t n);

}  // namespace doz::search
