#include "content/utf16_decode.hpp"

#include <bit>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace doz::search {

namespace {

__attribute__((always_inline)) inline void put_utf8(char*& out, char32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
}

#if defined(__x86_64__)
#define DOZ_UTF16_WIDE_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi2"

// Every lane: the zero-masking forms, as the plain ones start from an undefined vector
// that this compiler warns about.
constexpr __mmask16 kAll = 0xFFFF;

// Sixteen units at `p`: the ones before the first surrogate go out, each widened to a
// 32-bit lane holding its one to three UTF-8 bytes, which one compress packs together.
// Returns the units decoded; fewer than 16 when a surrogate stopped it.
__attribute__((target(DOZ_UTF16_WIDE_TARGET))) inline unsigned wide_block(const unsigned char* p,
                                                                          bool little, char*& out) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if (!little) {
        v = _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8));
    }
    const __m512i u = _mm512_maskz_cvtepu16_epi32(kAll, v);
    const __mmask16 surrogate = _mm512_cmpeq_epi32_mask(
        _mm512_and_si512(u, _mm512_set1_epi32(0xF800)), _mm512_set1_epi32(0xD800));
    const unsigned lanes =
        surrogate == 0 ? 16u
                       : static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(surrogate)));
    if (lanes == 0) {
        return 0;
    }
    const auto taken = static_cast<__mmask16>((1u << lanes) - 1);
    const __mmask16 one = _mm512_cmplt_epu32_mask(u, _mm512_set1_epi32(0x80));
    if ((one & taken) == taken) {
        // ASCII only, the common case of text.
        _mm_mask_storeu_epi8(out, taken, _mm512_maskz_cvtepi32_epi8(kAll, u));
        out += lanes;
        return lanes;
    }
    const __mmask16 two = _mm512_cmplt_epu32_mask(u, _mm512_set1_epi32(0x800));
    const __m512i low6 = _mm512_set1_epi32(0x3F);
    const __m512i cont = _mm512_set1_epi32(0x80);
    const __m512i last = _mm512_or_si512(cont, _mm512_and_si512(u, low6));
    const __m512i mid =
        _mm512_or_si512(cont, _mm512_and_si512(_mm512_maskz_srli_epi32(kAll, u, 6), low6));
    const __m512i three_bytes = _mm512_or_si512(
        _mm512_or_si512(_mm512_set1_epi32(0xE0), _mm512_maskz_srli_epi32(kAll, u, 12)),
        _mm512_or_si512(_mm512_maskz_slli_epi32(kAll, mid, 8),
                        _mm512_maskz_slli_epi32(kAll, last, 16)));
    const __m512i two_bytes = _mm512_or_si512(
        _mm512_or_si512(_mm512_set1_epi32(0xC0), _mm512_maskz_srli_epi32(kAll, u, 6)),
        _mm512_maskz_slli_epi32(kAll, last, 8));
    __m512i bytes = _mm512_mask_blend_epi32(two, three_bytes, two_bytes);
    bytes = _mm512_mask_blend_epi32(one, bytes, u);
    __m512i keep =
        _mm512_mask_blend_epi32(two, _mm512_set1_epi32(0x00FFFFFF), _mm512_set1_epi32(0x0000FFFF));
    keep =
        _mm512_maskz_mov_epi32(taken, _mm512_mask_blend_epi32(one, keep, _mm512_set1_epi32(0xFF)));
    const __mmask64 kept = _mm512_test_epi8_mask(keep, keep);
    const auto n = static_cast<unsigned>(std::popcount(static_cast<uint64_t>(kept)));
    // At most 48 bytes: the store stops at the last of them.
    _mm512_mask_storeu_epi8(out, (uint64_t{1} << n) - 1, _mm512_maskz_compress_epi8(kept, bytes));
    out += n;
    return lanes;
}
#endif

#if defined(__x86_64__)
// Where the wide compress is missing: eight units a step, each widened to a 32-bit lane
// of its one to three UTF-8 bytes, and each half's four lanes packed by one byte shuffle
// chosen by which of them need two bytes and which three.
struct PackTable {
    alignas(16) unsigned char shuffle[256][16];
    unsigned char bytes[256];
};

constexpr PackTable make_pack_table() {
    PackTable t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned n = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            const unsigned len = 1 + ((i >> lane) & 1) + ((i >> (lane + 4)) & 1);
            for (unsigned b = 0; b < len; ++b)
                t.shuffle[i][n++] = static_cast<unsigned char>(4 * lane + b);
        }
        t.bytes[i] = static_cast<unsigned char>(n);
        for (unsigned k = n; k < 16; ++k)
            t.shuffle[i][k] = 0x80;
    }
    return t;
}

constexpr PackTable kPack = make_pack_table();

// Eight units at `p`, at least one more after them: 0 when a surrogate is among them
// (the caller takes the next unit on its own), else 8. Its two stores reach at most 28
// bytes on, of which 24 may be text: the room owed to the unit after them (three bytes
// a unit and six more, less three a replacement of a surrogate left by the call before
// may have taken) covers the rest.
__attribute__((target("avx2"))) inline unsigned avx2_block(const unsigned char* p, bool little,
                                                           char*& out) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (!little) {
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    }
    const __m128i surrogate =
        _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800))),
                        _mm_set1_epi16(static_cast<short>(0xD800)));
    if (_mm_movemask_epi8(surrogate) != 0) {
        return 0;
    }
    const __m128i high_bits = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high_bits, _mm_setzero_si128())) == 0xFFFF) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
        out += 8;
        return 8;
    }
    const __m256i u = _mm256_cvtepu16_epi32(v);
    const __m256i low6 = _mm256_set1_epi32(0x3F);
    const __m256i cont = _mm256_set1_epi32(0x80);
    const __m256i last = _mm256_or_si256(cont, _mm256_and_si256(u, low6));
    const __m256i mid = _mm256_or_si256(cont, _mm256_and_si256(_mm256_srli_epi32(u, 6), low6));
    const __m256i three_bytes =
        _mm256_or_si256(_mm256_or_si256(_mm256_set1_epi32(0xE0), _mm256_srli_epi32(u, 12)),
                        _mm256_or_si256(_mm256_slli_epi32(mid, 8), _mm256_slli_epi32(last, 16)));
    const __m256i two_bytes =
        _mm256_or_si256(_mm256_or_si256(_mm256_set1_epi32(0xC0), _mm256_srli_epi32(u, 6)),
                        _mm256_slli_epi32(last, 8));
    const __m256i more_than_one = _mm256_cmpgt_epi32(u, _mm256_set1_epi32(0x7F));
    const __m256i more_than_two = _mm256_cmpgt_epi32(u, _mm256_set1_epi32(0x7FF));
    __m256i bytes = _mm256_blendv_epi8(two_bytes, three_bytes, more_than_two);
    bytes = _mm256_blendv_epi8(u, bytes, more_than_one);
    const auto m1 = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(more_than_one)));
    const auto m2 = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(more_than_two)));
    const unsigned lo = (m1 & 0xF) | ((m2 & 0xF) << 4);
    const unsigned hi = (m1 >> 4) | ((m2 >> 4) << 4);
    // Each store writes sixteen bytes, at most twelve of them text.
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_shuffle_epi8(_mm256_castsi256_si128(bytes),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(kPack.shuffle[lo]))));
    out += kPack.bytes[lo];
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_shuffle_epi8(_mm256_extracti128_si256(bytes, 1),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(kPack.shuffle[hi]))));
    out += kPack.bytes[hi];
    return 8;
}
#endif

enum class Path { narrow, avx2, wide };

template <Path Mode>
__attribute__((always_inline)) inline size_t decode_loop(std::string_view raw, bool little,
                                                         bool last, char16_t& high, char*& out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i non_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
#endif
    while (i + 1 < raw.size()) {
#if defined(__x86_64__)
        if constexpr (Mode == Path::wide) {
            if (high == 0 && i + 32 <= raw.size()) {
                const unsigned done = wide_block(bytes + i, little, out);
                i += 2 * size_t{done};
                if (done == 16) {
                    continue;
                }
            }
        }
        if constexpr (Mode == Path::avx2) {
            if (high == 0 && i + 18 <= raw.size()) {
                const unsigned done = avx2_block(bytes + i, little, out);
                i += 2 * size_t{done};
                if (done == 8) {
                    continue;
                }
            }
        }
#endif
#if defined(__SSE2__)
        // Eight ASCII units at a time, the common case of text.
        if (Mode == Path::narrow && high == 0 && i + 16 <= raw.size()) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            if (!little) {
                v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
            }
            const auto ascii = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, non_ascii), zero)));
            // The ASCII units before the first other one go out at once; the eight bytes
            // stored fit, as at least eight units remain, each with room for three.
            const unsigned lead = static_cast<unsigned>(std::countr_one(ascii)) / 2;
            if (lead > 0) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, zero));
                out += lead;
                i += 2 * size_t{lead};
                if (lead == 8) {
                    continue;
                }
            }
        }
#endif
        const unsigned b0 = bytes[i];
        const unsigned b1 = bytes[i + 1];
        const auto unit = static_cast<char16_t>(little ? (b0 | (b1 << 8)) : ((b0 << 8) | b1));
        i += 2;
        if (high != 0) {
            const char16_t pending = high;
            high = 0;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                put_utf8(out, 0x10000 + ((char32_t(pending) - 0xD800) << 10) +
                                  (char32_t(unit) - 0xDC00));
                continue;
            }
            put_utf8(out, 0xFFFD);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            high = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            put_utf8(out, 0xFFFD);
        } else {
            put_utf8(out, unit);
        }
    }
    if (last) {
        if (high != 0 || i < raw.size()) {
            put_utf8(out, 0xFFFD);
        }
        high = 0;
        i = raw.size();
    }
    return i;
}

#if defined(__x86_64__)
__attribute__((target(DOZ_UTF16_WIDE_TARGET))) size_t decode_wide(std::string_view raw, bool little,
                                                                  bool last, char16_t& high,
                                                                  char*& out) {
    return decode_loop<Path::wide>(raw, little, last, high, out);
}

__attribute__((target("avx2"))) size_t decode_avx2(std::string_view raw, bool little, bool last,
                                                   char16_t& high, char*& out) {
    return decode_loop<Path::avx2>(raw, little, last, high, out);
}

bool avx2_supported() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

bool wide_supported() {
    static const bool yes =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2");
    return yes;
}
#endif

}  // namespace

size_t decode_utf16_narrow(std::string_view raw, bool little, bool last, char16_t& high,
                           char*& out) {
    return decode_loop<Path::narrow>(raw, little, last, high, out);
}

size_t decode_utf16_avx2(std::string_view raw, bool little, bool last, char16_t& high, char*& out) {
#if defined(__x86_64__)
    if (avx2_supported()) {
        return decode_avx2(raw, little, last, high, out);
    }
#endif
    return decode_utf16_narrow(raw, little, last, high, out);
}

size_t decode_utf16(std::string_view raw, bool little, bool last, char16_t& high, char*& out) {
#if defined(__x86_64__)
    if (wide_supported()) {
        return decode_wide(raw, little, last, high, out);
    }
#endif
    return decode_utf16_avx2(raw, little, last, high, out);
}

}  // namespace doz::search
