#pragma once
// Counting the bytes of a text that a 16-byte compare picks out, a block at a time: the
// column count's continuation bytes, the line count's line feeds.

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace doz::search {

#if defined(__SSE2__)
// The bytes of the whole 16-byte blocks from `p` on for which `pick` (a compare giving -1
// for a picked byte) holds; `p` ends past the last whole block. Per-byte counters are
// summed before any can pass 255; a bit count per block would be a library call on the
// baseline instruction set.
template <class Pick>
size_t count_picked_16(const char*& p, const char* end, Pick pick) {
    size_t n = 0;
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        const size_t blocks = std::min<size_t>(static_cast<size_t>(end - p) / 16, 255);
        __m128i acc = zero;
        for (size_t k = 0; k < blocks; ++k, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            acc = _mm_sub_epi8(acc, pick(v));
        }
        const __m128i sums = _mm_sad_epu8(acc, zero);
        n += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_extract_epi16(sums, 4));
    }
    return n;
}
#endif

}  // namespace doz::search
