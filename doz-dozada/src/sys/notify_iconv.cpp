/*
 * Converts text to UTF-8 with iconv in chunks of 4096 bytes, replacing what cannot be decoded.
 */
#include "sys/notify_iconv.hpp"

#include <errno.h>
#include <iconv.h>

#include <string>

namespace doz::dozada::win {

std::optional<std::string> convert_to_utf8_lossy(std::string_view from_code,
                                                 std::string_view bytes) {
    iconv_t cd = ::iconv_open("UTF-8", std::string(from_code).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    std::string input(bytes);
    char* in = input.data();
    size_t in_left = input.size();
    char chunk[4096];
    while (in_left > 0) {
        char* o = chunk;
        size_t o_left = sizeof chunk;
        size_t r = ::iconv(cd, &in, &in_left, &o, &o_left);
        // Saved at once, because the append may allocate and change errno.
        int err = errno;
        out.append(chunk, sizeof chunk - o_left);
        if (r != static_cast<size_t>(-1))
            continue;
        // Only the chunk is full; `in` has advanced, so the next round goes on with an empty
        // chunk.
        if (err == E2BIG)
            continue;
        out += "\xEF\xBF\xBD";
        if (err == EILSEQ) {
            // Skips one byte and tries again: with UTF-8 input, "a", 0xFF, "b" becomes "a",
            // U+FFFD, "b".
            ++in;
            --in_left;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        } else {
            break;  // EINVAL: a sequence cut off at the end
        }
    }
    // Stateful charsets may owe a final shift sequence.
    char* o = chunk;
    size_t o_left = sizeof chunk;
    ::iconv(cd, nullptr, nullptr, &o, &o_left);
    out.append(chunk, sizeof chunk - o_left);
    ::iconv_close(cd);
    return out;
}

}  // namespace doz::dozada::win
