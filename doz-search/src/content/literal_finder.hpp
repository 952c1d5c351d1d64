#pragma once
// A literal byte string sought in text, with ASCII letters compared case-blind when
// asked (every other byte exact), as the content line test compares a plain term. The
// content searcher uses it to find candidate lines before the regex engine confirms
// them, and to look for a pre-encoded literal in a file's raw bytes.
//
// Pure; a finder may be shared between threads once built.

#include <cstddef>
#include <string>
#include <string_view>

namespace doz::search {

class LiteralFinder {
  public:
    LiteralFinder(std::string_view needle, bool ascii_fold);
    // A needle with folding of its own: `fold_bits` holds 0x20 at each byte compared
    // case-blind (a lowered ASCII letter's byte in `needle`) and 0 at the others, for
    // needles of 16-bit units, whose letters fill only some of their bytes.
    LiteralFinder(std::string needle, std::string fold_bits);

    // Offset of the first occurrence in [text, text + n); npos when there is none.
    size_t find(const char* text, size_t n) const;
    size_t size() const { return needle_.size(); }

  private:
    bool same_at(const char* p) const;
    template <class Word>
    bool same_word(const char* p, size_t j) const;
    // The 32-byte steps where the processor has them: the first place found, or npos with
    // `i` where the steps ended.
    size_t find_wide(const char* text, size_t n, size_t& i) const;

    std::string needle_;     // ASCII letters lowered when folding
    std::string fold_bits_;  // 0x20 where needle_ holds a folded letter, else 0
    // The two bytes that pick the places worth a full comparison.
    size_t probe_first_ = 0;
    size_t probe_last_ = 0;
};

// Number of LF bytes in [begin, end).
size_t count_line_feeds(const char* begin, const char* end);

}  // namespace doz::search
