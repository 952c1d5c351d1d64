#pragma once
// A streaming GB18030 to UTF-8 decoder. Bytes that do not form a character become
// U+FFFD, one per byte, so decoding itself never fails.
//
// One decoder belongs to one thread; reset() before each new stream.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "doz/error.hpp"

namespace doz::search::sys {

class Gb18030Decoder {
  public:
    static Result<Gb18030Decoder> create();

    Gb18030Decoder(Gb18030Decoder&&) noexcept;
    Gb18030Decoder& operator=(Gb18030Decoder&&) noexcept;
    ~Gb18030Decoder();

    // Decodes `in` and appends the text to `out`. A character cut at the end of `in`
    // is left unconsumed unless `last`; returns the number of bytes consumed.
    size_t decode(std::string_view in, bool last, std::string& out);
    void reset();

  private:
    struct State;
    explicit Gb18030Decoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The GB18030 bytes of a UTF-8 text; none when the text holds a character GB18030
// cannot encode or the converter is not available.
std::optional<std::string> gb18030_encode(std::string_view text);

}  // namespace doz::search::sys
