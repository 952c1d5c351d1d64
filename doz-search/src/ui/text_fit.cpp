/*
 * Shortens a text by guessing a prefix length from its measured width, then dropping characters
 * until it fits.
 */
#include "ui/text_fit.hpp"

#include <algorithm>
#include <cmath>

#include "doz/utf8.hpp"
#include "ui/view_paint.hpp"

namespace doz::search {

using namespace draw;

std::string truncate_to_width(std::string_view text, float em, float max_width) {
    if (max_width <= 0)
        return "";
    float w = text_size(text, em).x;
    if (w <= max_width)
        return std::string(text);
    size_t n = doz::utf8_char_count(text);
    // The first `k` characters, never cutting inside a UTF-8 sequence: for "a文b" and k = 2 it
    // takes 1 + 3 bytes.
    auto prefix = [&](size_t k) {
        size_t i = 0, chars = 0;
        while (i < text.size() && chars < k) {
            ++i;
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
                ++i;
            ++chars;
        }
        return std::string(text.substr(0, i));
    };
    // Assumes even character widths: 20 characters, 200 wide, with room for 100 start at 10.
    long k = long(std::floor(max_width / std::max(w, 1.0f) * float(n)));
    k = std::clamp<long>(k, 1, long(n) - 1);
    for (;;) {
        std::string s = prefix(size_t(k)) + "…";
        if (text_size(s, em).x <= max_width || k == 0)
            return s;
        --k;
    }
}

}  // namespace doz::search
