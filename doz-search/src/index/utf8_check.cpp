#include "index/utf8_check.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#endif

namespace doz::search {

namespace {

inline bool continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The full check of a text holding a byte >= 0x80: ASCII runs are passed eight bytes a
// step, and each sequence is checked in place with the ranges of the strict UTF-8 rule
// (no overlong form, no surrogate, nothing above U+10FFFF, nothing cut short).
bool utf8_valid(const unsigned char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            const uint64_t high = w & 0x8080808080808080ull;
            if (high == 0) {
                i += 8;
                continue;
            }
            // Straight to the first byte >= 0x80 of the eight.
            if constexpr (std::endian::native == std::endian::little)
                i += static_cast<size_t>(__builtin_ctzll(high)) / 8;
        }
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Most non-ASCII names are CJK: three bytes led by E1..EC or EE..EF take every
        // continuation, so one masked compare settles them.
        if (i + 4 <= n && c != 0xE0 && c != 0xED) {
            uint32_t w;
            std::memcpy(&w, p + i, 4);
            if constexpr (std::endian::native == std::endian::little) {
                if ((w & 0xC0C0F0u) == 0x8080E0u) {
                    i += 3;
                    continue;
                }
            }
        }
        size_t need;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (n - i <= need || p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (size_t k = 2; k <= need; ++k)
            if (!continuation(p[i + k]))
                return false;
        i += need + 1;
    }
    return true;
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
#define DOZ_UTF8_WIDE 1

namespace {

// The strict UTF-8 rule checked 32 bytes a step, with no branch on what the bytes are:
// each byte is classed with the one before it by three table look-ups (the high and low
// half of the earlier byte, the high half of this one); a pair that no valid text holds
// keeps a bit of its kind in the result. The look-ups cannot tell a third or fourth byte
// of a sequence from a stray continuation, so those are compared with where the lead bytes
// two and three places back require one.
constexpr char kTooShort = 1 << 0;   // a lead byte or ASCII where a continuation belongs
constexpr char kTooLong = 1 << 1;    // a continuation after ASCII
constexpr char kOverlong3 = 1 << 2;  // E0 80..9F
constexpr char kTooLarge = 1 << 3;   // above U+10FFFF
constexpr char kSurrogate = 1 << 4;  // ED A0..BF
constexpr char kOverlong2 = 1 << 5;  // C0 or C1 as a lead
constexpr char kTooLarge1000 = 1 << 6;
constexpr char kOverlong4 = 1 << 6;  // F0 80..8F
constexpr char kTwoConts = static_cast<char>(1 << 7);
constexpr char kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("avx2"))) inline __m256i earlier(__m256i in, __m256i prev, int n) {
    // The bytes n places back, taken across the two halves of the register.
    const __m256i joined = _mm256_permute2x128_si256(prev, in, 0x21);
    switch (n) {
        case 1:
            return _mm256_alignr_epi8(in, joined, 15);
        case 2:
            return _mm256_alignr_epi8(in, joined, 14);
        default:
            return _mm256_alignr_epi8(in, joined, 13);
    }
}

__attribute__((target("avx2"))) inline __m256i block_errors(__m256i in, __m256i prev) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i byte_1_high_table = _mm256_setr_epi8(
        kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
        kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
        kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,
        kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
        kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
        kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
    constexpr char kLarge = kCarry | kTooLarge | kTooLarge1000;
    const __m256i byte_1_low_table = _mm256_setr_epi8(
        kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
        kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
        kLarge | kSurrogate, kLarge, kLarge, kCarry | kOverlong3 | kOverlong2 | kOverlong4,
        kCarry | kOverlong2, kCarry, kCarry, kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge,
        kLarge, kLarge, kLarge, kLarge, kLarge | kSurrogate, kLarge, kLarge);
    constexpr char kCont8 =
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
    constexpr char kCont9 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
    constexpr char kContAB = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;
    const __m256i byte_2_high_table = _mm256_setr_epi8(
        kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
        kCont8, kCont9, kContAB, kContAB, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
        kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kCont8, kCont9,
        kContAB, kContAB, kTooShort, kTooShort, kTooShort, kTooShort);
    const __m256i prev1 = earlier(in, prev, 1);
    const __m256i high1 = _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble);
    const __m256i low1 = _mm256_and_si256(prev1, nibble);
    const __m256i high2 = _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble);
    const __m256i special =
        _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(byte_1_high_table, high1),
                                          _mm256_shuffle_epi8(byte_1_low_table, low1)),
                         _mm256_shuffle_epi8(byte_2_high_table, high2));
    // Third bytes follow E0..FF two places back, fourth bytes F0..FF three places back.
    const __m256i third = _mm256_subs_epu8(earlier(in, prev, 2), _mm256_set1_epi8(0xE0 - 0x80));
    const __m256i fourth =
        _mm256_subs_epu8(earlier(in, prev, 3), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i must_continue =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(kTwoConts));
    return _mm256_xor_si256(must_continue, special);
}

__attribute__((target("avx2"))) inline __m256i load32(const char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// A sequence cut short at the end of a block shows in its last three bytes.
__attribute__((target("avx2"))) inline __m256i left_open(__m256i last) {
    const __m256i last_leads =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                         static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    return _mm256_subs_epu8(last, last_leads);
}

// Blocks of 64 bytes taken 64 at a time. Names mix scripts, so which blocks hold a byte
// >= 0x80 follows no pattern a branch could learn: a first pass marks them in a word
// without branching, and only those get the full check, and the ASCII block after each
// the check of what it leaves open.
constexpr size_t kBlock = 64;
constexpr size_t kGroup = 64 * kBlock;

__attribute__((target("avx2"))) bool utf8_valid_wide(const char* p, size_t n) {
    __m256i errors = _mm256_setzero_si256();
    size_t i = 0;
    bool last_marked = false;  // the block before the group
    for (; i + kGroup <= n; i += kGroup) {
        const char* g = p + i;
        uint64_t marked = 0;
        for (size_t b = 0; b < 64; ++b) {
            const __m256i both =
                _mm256_or_si256(load32(g + b * kBlock), load32(g + b * kBlock + 32));
            marked |= uint64_t{_mm256_movemask_epi8(both) != 0} << b;
        }
        uint64_t open = ~marked & ((marked << 1) | uint64_t{last_marked});
        last_marked = (marked >> 63) != 0;
        for (; marked; marked &= marked - 1) {
            const char* q = g + static_cast<size_t>(__builtin_ctzll(marked)) * kBlock;
            const __m256i a = load32(q);
            const __m256i prev = q == p ? _mm256_setzero_si256() : load32(q - 32);
            errors = _mm256_or_si256(errors, block_errors(a, prev));
            errors = _mm256_or_si256(errors, block_errors(load32(q + 32), a));
        }
        for (; open; open &= open - 1) {
            const char* q = g + static_cast<size_t>(__builtin_ctzll(open)) * kBlock;
            errors = _mm256_or_si256(errors, left_open(load32(q - 32)));
        }
    }
    // What the groups left, the first step also checking what their last block left open.
    __m256i prev = i == 0 ? _mm256_setzero_si256() : load32(p + i - 32);
    for (; i + 64 <= n; i += 64) {
        const __m256i a = load32(p + i);
        const __m256i b = load32(p + i + 32);
        const unsigned high_a = static_cast<unsigned>(_mm256_movemask_epi8(a));
        const unsigned high_b = static_cast<unsigned>(_mm256_movemask_epi8(b));
        // An ASCII block can only be wrong by a sequence the bytes before left open. A
        // block with a byte >= 0x80 has both halves fully checked, which holds for an
        // ASCII half too: in mixed text, which half holds one follows no pattern.
        if ((high_a | high_b) == 0) {
            errors = _mm256_or_si256(errors, left_open(prev));
        } else {
            errors = _mm256_or_si256(errors, block_errors(a, prev));
            errors = _mm256_or_si256(errors, block_errors(b, a));
        }
        prev = b;
    }
    for (; i + 32 <= n; i += 32) {
        const __m256i in = load32(p + i);
        errors = _mm256_or_si256(errors, block_errors(in, prev));
        prev = in;
    }
    // The rest padded with ASCII, which also shows a sequence cut short at the end: at
    // least one byte of padding always follows.
    alignas(32) char tail[32] = {};
    std::memcpy(tail, p + i, n - i);
    errors = _mm256_or_si256(
        errors, block_errors(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)), prev));
    return _mm256_testz_si256(errors, errors) != 0;
}

}  // namespace
#endif

// Most paths are ASCII: the blocks of a text are or-ed together, and only a text with a
// byte >= 0x80 gets the full check. The last block overlaps the ones before it rather
// than being read byte by byte.
bool utf8_texts_valid(const char* p, size_t n) {
#if defined(DOZ_UTF8_WIDE)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide)
        return utf8_valid_wide(p, n);
#endif
    return utf8_text_valid(p, n);
}

bool utf8_text_valid_from_high(const char* p, size_t n) {
    return utf8_valid(reinterpret_cast<const unsigned char*>(p), n);
}

bool utf8_text_valid(const char* p, size_t n) {
#if defined(__SSE2__)
    if (n >= 16) {
        __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
        for (size_t i = 0; i + 16 <= n; i += 16)
            high = _mm_or_si128(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        if (_mm_movemask_epi8(high) == 0)
            return true;
        return utf8_valid(reinterpret_cast<const unsigned char*>(p), n);
    }
#endif
    uint64_t high = 0;
    if (n >= 8) {
        uint64_t w;
        for (size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&w, p + i, 8);
            high |= w;
        }
        std::memcpy(&w, p + n - 8, 8);
        high |= w;
    } else {
        for (size_t i = 0; i < n; ++i)
            high |= static_cast<unsigned char>(p[i]);
    }
    if ((high & 0x8080808080808080ull) == 0)
        return true;
    return utf8_valid(reinterpret_cast<const unsigned char*>(p), n);
}

}  // namespace doz::search
