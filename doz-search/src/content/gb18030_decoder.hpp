#pragma once
// A GB18030 to UTF-8 decoder driven by tables. Bytes that do not form a character become
// U+FFFD, one per byte, so decoding itself never fails, and its text is always valid
// UTF-8. It gives the system converter's characters byte for byte.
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
