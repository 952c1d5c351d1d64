#include "query/needle.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define DOZ_NEEDLE_WIDE 1
#endif

#include "ascii_lower.hpp"

namespace doz::search {

namespace {

// Texts up to this length are copied into a padded buffer so that whole blocks can be
// loaded without reading past their end.
constexpr size_t kShort = 48;

}  // namespace

Needle::Needle(std::string_view text, bool fold) : text_(text), fold_(fold) {
    if (fold)
        for (char& c : text_)
            c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    fold_bit_ = fold ? 0x20 : 0;
    fold_bits_.assign(text_.size(), '\0');
    if (fold)
        for (size_t k = 0; k < text_.size(); ++k)
            if (text_[k] >= 'a' && text_[k] <= 'z')
                fold_bits_[k] = 0x20;
    if (!text_.empty()) {
        first_ = static_cast<unsigned char>(text_.front()) | fold_bit_;
        last_ = static_cast<unsigned char>(text_.back()) | fold_bit_;
    }
}

// Folded, a byte matches a letter of the (lowered) needle in either case once the fold
// bit is set on it, and any other byte only as itself: eight bytes are compared a step.
bool Needle::matches_at(const char* p) const {
    const size_t m = text_.size();
    if (!fold_)
        return std::memcmp(p, text_.data(), m) == 0;
    const char* t = text_.data();
    const char* f = fold_bits_.data();
    auto word_matches = [&](size_t k) {
        uint64_t a, b, bits;
        std::memcpy(&a, p + k, 8);
        std::memcpy(&b, t + k, 8);
        std::memcpy(&bits, f + k, 8);
        return (a | bits) == b;
    };
    if (m < 8) {
        for (size_t k = 0; k < m; ++k)
            if ((p[k] | f[k]) != t[k])
                return false;
        return true;
    }
    for (size_t k = 0; k + 8 < m; k += 8)
        if (!word_matches(k))
            return false;
    return word_matches(m - 8);
}

// `h` has at least n + 16 readable bytes when n <= kShort (the caller pads it).
bool Needle::scan(const char* h, size_t n) const {
    const size_t m = text_.size();
    const size_t last = n - m;  // candidate positions 0..last
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i vf = _mm_set1_epi8(static_cast<char>(first_));
    const __m128i vl = _mm_set1_epi8(static_cast<char>(last_));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(fold_bit_));
    // A block of 16 candidate positions while its loads stay inside the padded text.
    const size_t readable = n <= kShort ? n + 16 : n;
    while (i <= last && i + 15 + m <= readable) {
        __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i)), vb);
        __m128i b =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1)), vb);
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vf), _mm_cmpeq_epi8(b, vl))));
        if (last - i < 15)
            mask &= (1u << (last - i + 1)) - 1;
        while (mask) {
            unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (matches_at(h + i + bit))
                return true;
            mask &= mask - 1;
        }
        i += 16;
    }
#endif
    for (; i <= last; ++i) {
        if ((static_cast<unsigned char>(h[i]) | fold_bit_) == first_ &&
            (static_cast<unsigned char>(h[i + m - 1]) | fold_bit_) == last_ && matches_at(h + i))
            return true;
    }
    return false;
}

// The first place of `mask` (bit k: the place at + k) where the needle is, or 64.
size_t Needle::first_match(uint64_t mask, const char* at) const {
    for (; mask; mask &= mask - 1) {
        const auto bit = static_cast<size_t>(__builtin_ctzll(mask));
        if (matches_at(at + bit))
            return bit;
    }
    return 64;
}

#if defined(DOZ_NEEDLE_WIDE)
// Thirty-two candidate positions a step on a CPU that has the wide vectors; the rest of
// the text is left to the narrow steps. Returns n when the needle is not in the part
// looked at, which ends 31 positions before the last candidate or earlier.
__attribute__((target("avx2"))) size_t Needle::find_wide(const char* h, size_t n) const {
    const size_t m = text_.size();
    const __m256i vf = _mm256_set1_epi8(static_cast<char>(first_));
    const __m256i vl = _mm256_set1_epi8(static_cast<char>(last_));
    const __m256i vb = _mm256_set1_epi8(static_cast<char>(fold_bit_));
    size_t i = 0;
    while (i + 31 + m <= n) {
        __m256i a =
            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i)), vb);
        __m256i b = _mm256_or_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + m - 1)), vb);
        const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, vf), _mm256_cmpeq_epi8(b, vl))));
        if (mask) {
            if (const size_t at = first_match(mask, h + i); at < 64)
                return i + at;
        }
        i += 32;
    }
    return i;
}

// The same with 64 positions a step and the compares straight into mask registers, on a
// CPU that has the widest vectors: about half the instructions a byte.
__attribute__((target("avx512bw"))) size_t Needle::find_widest(const char* h, size_t n) const {
    const size_t m = text_.size();
    const __m512i vf = _mm512_set1_epi8(static_cast<char>(first_));
    const __m512i vl = _mm512_set1_epi8(static_cast<char>(last_));
    const __m512i vb = _mm512_set1_epi8(static_cast<char>(fold_bit_));
    size_t i = 0;
    while (i + 63 + m <= n) {
        const __m512i a = _mm512_or_si512(_mm512_loadu_si512(h + i), vb);
        const __m512i b = _mm512_or_si512(_mm512_loadu_si512(h + i + m - 1), vb);
        const uint64_t mask = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(a, vf), b, vl);
        if (mask) {
            if (const size_t at = first_match(mask, h + i); at < 64)
                return i + at;
        }
        i += 64;
    }
    return i;
}
#else
size_t Needle::find_wide(const char*, size_t) const {
    return 0;
}
size_t Needle::find_widest(const char*, size_t) const {
    return 0;
}
#endif

size_t Needle::find(const char* h, size_t n) const {
    const size_t m = text_.size();
    if (m == 0)
        return 0;
    if (m > n)
        return std::string_view::npos;
    size_t i = 0;
#if defined(DOZ_NEEDLE_WIDE)
    static const bool wide = __builtin_cpu_supports("avx2");
    static const bool widest = __builtin_cpu_supports("avx512bw");
    if ((widest && n >= 128) || (wide && n >= 64)) {
        // Positions before the one returned hold no match, or it is the first match.
        i = widest && n >= 128 ? find_widest(h, n) : find_wide(h, n);
        if (i + m <= n && matches_at(h + i))
            return i;
    }
#endif
#if defined(__SSE2__)
    const __m128i vf = _mm_set1_epi8(static_cast<char>(first_));
    const __m128i vl = _mm_set1_epi8(static_cast<char>(last_));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(fold_bit_));
    // Sixteen candidate positions a step while both loads stay inside the text.
    while (i + 15 + m <= n) {
        __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i)), vb);
        __m128i b =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1)), vb);
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vf), _mm_cmpeq_epi8(b, vl))));
        while (mask) {
            unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (matches_at(h + i + bit))
                return i + bit;
            mask &= mask - 1;
        }
        i += 16;
    }
#endif
    for (; i + m <= n; ++i) {
        if ((static_cast<unsigned char>(h[i]) | fold_bit_) == first_ &&
            (static_cast<unsigned char>(h[i + m - 1]) | fold_bit_) == last_ && matches_at(h + i))
            return i;
    }
    return std::string_view::npos;
}

bool Needle::found_in(std::string_view hay) const {
    const size_t m = text_.size();
    if (m == 0)
        return true;
    if (m > hay.size())
        return false;
    if (hay.size() <= kShort) {
        char buf[kShort + 16];
        std::memcpy(buf, hay.data(), hay.size());
        return scan(buf, hay.size());
    }
    return scan(hay.data(), hay.size());
}

}  // namespace doz::search
