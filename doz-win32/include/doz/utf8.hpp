#pragma once
// UTF-8 text helpers: strict validity, lossy decoding, code-point iteration, UTF-16
// conversion, the Unicode White_Space set with trimming by it, and full Unicode
// lower-casing for comparing names and upper-casing for display.
//
// Every function is pure and may be called from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace doz {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above
// U+10FFFF, no truncated sequence).
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes`, replacing each maximal invalid subpart by U+FFFD (the replacement
// practice of the Unicode standard: "\xE2\x82" gives one U+FFFD, "\xFF\xFE" two).
// Valid input comes back unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// One step of lossy decoding at `pos` (< bytes.size()): the code point (U+FFFD for an
// invalid subpart) and the number of bytes it took (at least 1).
struct DecodedChar {
    char32_t code_point;
    std::size_t length;
    bool valid;  // false when code_point stands for an invalid subpart
};
DecodedChar decode_utf8_at(std::string_view bytes, std::size_t pos);

// One step of lenient decoding at `pos` (< bytes.size()), for code that wants whatever
// the bytes spell and skips the rest: a sequence is read by its lead byte's length alone
// (overlongs, surrogates and values up to U+1FFFFF come through); a stray or bad byte is
// code point 0 of length 1; a sequence cut off by the end is code point 0 taking the rest.
// `valid` is false for those.
DecodedChar decode_utf8_lenient_at(std::string_view bytes, std::size_t pos);

// Iterates the code points of a text, lossily: for (char32_t c : Utf8Chars(text)).
class Utf8Chars {
  public:
    explicit Utf8Chars(std::string_view text) : text_(text) {}

    class iterator {
      public:
        iterator(std::string_view text, std::size_t pos) : text_(text), pos_(pos) { load(); }
        char32_t operator*() const { return cur_.code_point; }
        // Byte offset of the current code point in the text.
        std::size_t offset() const { return pos_; }
        std::size_t length() const { return cur_.length; }
        iterator& operator++() {
            pos_ += cur_.length;
            load();
            return *this;
        }
        bool operator==(const iterator& o) const { return pos_ == o.pos_; }

      private:
        void load() {
            cur_ = pos_ < text_.size() ? decode_utf8_at(text_, pos_) : DecodedChar{0, 0, true};
        }
        std::string_view text_;
        std::size_t pos_;
        DecodedChar cur_{};
    };

    iterator begin() const { return iterator(text_, 0); }
    iterator end() const { return iterator(text_, text_.size()); }

  private:
    std::string_view text_;
};

// Number of code points (invalid subparts count one each).
std::size_t utf8_char_count(std::string_view text);

// Appends the UTF-8 form of `cp`; surrogates and values above U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// UTF-8 to UTF-16, lossily (invalid subparts become U+FFFD).
std::u16string utf8_to_utf16(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// The Unicode White_Space property (tab to CR, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);

// The text without White_Space at its ends (start, end or both). Invalid bytes are
// not white space and stop the trimming.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
// True when the text is empty or only White_Space.
bool is_blank(std::string_view text);

// The text without its control characters (U+0000..U+001F, U+007F..U+009F), for a peer's
// words put into a message: an escape sequence or a line break of theirs must not reach a
// terminal, a log line or the status text. Other bytes, invalid ones included, stay.
std::string without_controls(std::string_view text);

// Full Unicode lower-casing (U+0130 becomes "i\u0307", a final capital sigma becomes
// U+03C2). Invalid bytes become U+FFFD.
std::string to_lower_unicode(std::string_view text);

// Full Unicode upper-casing: the unconditional special cases that turn one character
// into several ("ß" becomes "SS", U+FB03 "ﬃ" becomes "FFI", U+1FB3 becomes U+0391 U+0399),
// the simple mapping for the rest; no language-specific rules. Invalid bytes become U+FFFD,
// as in the lower-casing.
std::string to_upper_unicode(std::string_view text);

// ASCII letters lowered, every other byte kept.
std::string to_lower_ascii(std::string_view text);

}  // namespace doz
