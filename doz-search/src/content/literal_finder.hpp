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

    // Offset of the first occurrence in [text, text + n); npos when there is none.
    size_t find(const char* text, size_t n) const;
    size_t size() const { return needle_.size(); }

  private:
    bool same_at(const char* p) const;
    // The 32-byte steps where the processor has them: the first place found, or npos with
    // `i` where the steps ended.
    size_t find_wide(const char* text, size_t n, size_t& i) const;

    std::string needle_;     // ASCII letters lowered when folding
    std::string fold_bits_;  // 0x20 where needle_ holds a folded letter, else 0
    bool fold_;
};

// Number of LF bytes in [begin, end).
size_t count_line_feeds(const char* begin, const char* end);

}  // namespace doz::search
