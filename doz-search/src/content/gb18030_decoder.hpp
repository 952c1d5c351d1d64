#pragma once
// A GB18030 to UTF-8 decoder driven by tables, by the steps of the Encoding Standard's
// gb18030 decoder: byte 80 is the euro sign; an error is one U+FFFD, which takes a
// well-formed four-byte code that maps to nothing whole, a lead byte with a trail that is
// not ASCII, or a sequence cut by the end of the text, while the ASCII bytes the steps
// put back are read again. Decoding never fails, and its text is always valid UTF-8.
// The characters of the codes are the system converter's.
//
// The tables are made once a process, from the converter, by the first create(); a
// decoder keeps no state between calls, so any thread may use one.

#include <cstdint>
#include <string>
#include <string_view>

#include "doz/error.hpp"

namespace doz::search {

class Gb18030Decoder {
  public:
    // Fails when the converter the tables come from is not available.
    static Result<Gb18030Decoder> create();

    // Decodes `in` and appends the text to `out`. A character cut at the end of `in`
    // is left unconsumed unless `last`; returns the number of bytes consumed.
    size_t decode(std::string_view in, bool last, std::string& out) const;

  private:
    explicit Gb18030Decoder(const uint32_t* two_byte) : two_byte_(two_byte) {}
    size_t decode_into(std::string_view in, bool last, char*& out) const;

    // The UTF-8 bytes of each two-byte code, in a word's memory order; 0 when refused.
    const uint32_t* two_byte_;
};

}  // namespace doz::search
