#pragma once
// Cutting lines out of a read buffer: a reader fills its buffer from a stream, then takes
// from it up to and including the next line feed, again after each refill, with a bound
// on how long a line may grow.

#include <cstddef>
#include <cstring>
#include <span>
#include <string>

namespace doz {

enum class LinePart {
    whole,     // a line feed was taken: `line` is complete
    partial,   // the buffer ran out first: refill and take again
    too_long,  // nothing taken: the line would pass the bound
};

// Appends buffer[pos, end) up to and including its first line feed to `line` and moves
// `pos` past what was taken, unless `line` would then hold more than `max_bytes`.
inline LinePart take_line_part(std::span<const char> buffer, std::size_t& pos, std::string& line,
                               std::size_t max_bytes) {
    const char* start = buffer.data() + pos;
    const std::size_t left = buffer.size() - pos;
    const void* lf = std::memchr(start, '\n', left);
    const std::size_t take =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : left;
    if (line.size() + take > max_bytes)
        return LinePart::too_long;
    line.append(start, take);
    pos += take;
    return lf ? LinePart::whole : LinePart::partial;
}

}  // namespace doz
