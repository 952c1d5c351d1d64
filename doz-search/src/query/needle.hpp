#pragma once
// A substring prepared once and tested against many short texts (names and paths of
// the index): no allocation per test, sixteen positions per step where the CPU allows.
//
// Pure; any thread. A Needle owns its bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace doz::search {

class Needle {
  public:
    Needle() = default;
    // `fold`: ASCII letters match either case (the needle is lowered here); other bytes,
    // UTF-8 included, match exactly.
    Needle(std::string_view text, bool fold);

    // Whether the needle occurs in `hay` (an empty needle occurs everywhere).
    bool found_in(std::string_view hay) const;
    // The first position of the needle in the n bytes at `h` (a long text: nothing is
    // read outside it), or std::string_view::npos.
    size_t find(const char* h, size_t n) const;
    size_t size() const { return text_.size(); }
    const std::string& text() const { return text_; }

  private:
    bool matches_at(const char* p) const;
    size_t first_match(uint64_t mask, const char* at) const;
    bool scan(const char* h, size_t n) const;
    size_t find_wide(const char* h, size_t n) const;
    size_t find_widest(const char* h, size_t n) const;
    std::string text_;
    std::string fold_bits_;    // 0x20 under each letter of the needle when folding, else 0
    unsigned char first_ = 0;  // first and last byte, with the fold bit set when folding
    unsigned char last_ = 0;
    unsigned char fold_bit_ = 0;  // 0x20 when folding
    bool fold_ = false;
};

}  // namespace doz::search
