#include "content/literal_finder.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// A second body with 32-byte steps, taken when the processor has them; the build's
// baseline instruction set has 16-byte steps only.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define DOZ_WIDE_STEPS 1
#endif

#include "ascii_lower.hpp"
#include "content/byte_count.hpp"

namespace doz::search {

namespace {

bool is_ascii_letter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

LiteralFinder::LiteralFinder(std::string_view needle, bool ascii_fold)
    : LiteralFinder(std::string(needle), std::string(needle.size(), '\0')) {
    if (ascii_fold) {
        for (size_t j = 0; j < needle_.size(); ++j) {
            const auto c = static_cast<unsigned char>(needle_[j]);
            if (is_ascii_letter(c)) {
                needle_[j] = static_cast<char>(ascii_lower(c));
                fold_bits_[j] = 0x20;
            }
        }
    }
}

LiteralFinder::LiteralFinder(std::string needle, std::string fold_bits)
    : needle_(std::move(needle)), fold_bits_(std::move(fold_bits)) {
    fold_bits_.resize(needle_.size(), '\0');
    // Candidates are picked by two bytes; a zero byte, as in text of 16-bit units, picks
    // out nearly every place, so the outermost bytes that are not zero are taken.
    const size_t m = needle_.size();
    while (probe_first_ + 1 < m && needle_[probe_first_] == '\0') {
        ++probe_first_;
    }
    probe_last_ = m == 0 ? 0 : m - 1;
    while (probe_last_ > probe_first_ && needle_[probe_last_] == '\0') {
        --probe_last_;
    }
}

// The needle's bytes [j, j + sizeof(Word)) against the text's, in one word.
template <class Word>
__attribute__((always_inline)) inline bool LiteralFinder::same_word(const char* p, size_t j) const {
    Word text = 0;
    Word want = 0;
    Word bits = 0;
    std::memcpy(&text, p + j, sizeof(Word));
    std::memcpy(&want, needle_.data() + j, sizeof(Word));
    std::memcpy(&bits, fold_bits_.data() + j, sizeof(Word));
    return (text | bits) == want;
}

// Inlined into both search loops: a call from the 32-byte loop would first save its
// vector registers, which cost more than the comparison.
__attribute__((always_inline)) inline bool LiteralFinder::same_at(const char* p) const {
    // A letter's byte is compared with its 0x20 bit set: only its two cases give the
    // folded byte, so the test is exact.
    const size_t m = needle_.size();
    size_t j = 0;
    for (; m - j >= 8; j += 8) {
        if (!same_word<uint64_t>(p, j)) {
            return false;
        }
    }
    if (m - j >= 4) {
        if (!same_word<uint32_t>(p, j)) {
            return false;
        }
        j += 4;
    }
    for (; j < m; ++j) {
        if ((p[j] | fold_bits_[j]) != needle_[j]) {
            return false;
        }
    }
    return true;
}

#if defined(DOZ_WIDE_STEPS)
__attribute__((target("avx2"))) size_t LiteralFinder::find_wide(const char* text, size_t n,
                                                                size_t& i) const {
    const size_t m = needle_.size();
    const size_t a = probe_first_;
    const size_t b = probe_last_;
    const __m256i want_a = _mm256_set1_epi8(needle_[a]);
    const __m256i want_b = _mm256_set1_epi8(needle_[b]);
    const __m256i bit_a = _mm256_set1_epi8(fold_bits_[a]);
    const __m256i bit_b = _mm256_set1_epi8(fold_bits_[b]);
    for (; i + m - 1 + 32 <= n; i += 32) {
        const __m256i at_a = _mm256_or_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + a)), bit_a);
        const __m256i at_b = _mm256_or_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + b)), bit_b);
        auto bits = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(at_a, want_a), _mm256_cmpeq_epi8(at_b, want_b))));
        while (bits != 0) {
            const size_t at = i + static_cast<size_t>(std::countr_zero(bits));
            if (same_at(text + at)) {
                return at;
            }
            bits &= bits - 1;
        }
    }
    return std::string_view::npos;
}
#else
size_t LiteralFinder::find_wide(const char*, size_t, size_t&) const {
    return std::string_view::npos;
}
#endif

size_t LiteralFinder::find(const char* text, size_t n) const {
    const size_t m = needle_.size();
    if (m == 0) {
        return 0;
    }
    if (n < m) {
        return std::string_view::npos;
    }
#if defined(DOZ_WIDE_STEPS)
    static const bool wide = __builtin_cpu_supports("avx2");
#else
    constexpr bool wide = false;
#endif
    // The two probe bytes are compared with their fold bits set, which makes a letter's
    // two cases equal; the full comparison refuses what else they let through.
    const size_t a = probe_first_;
    const size_t b = probe_last_;
    const auto want_a = static_cast<unsigned char>(needle_[a]);
    const auto want_b = static_cast<unsigned char>(needle_[b]);
    const auto bit_a = static_cast<unsigned char>(fold_bits_[a]);
    const auto bit_b = static_cast<unsigned char>(fold_bits_[b]);
    size_t i = 0;
    if (wide) {
        if (const size_t at = find_wide(text, n, i); at != std::string_view::npos) {
            return at;
        }
    }
#if defined(__SSE2__)
    const __m128i vwant_a = _mm_set1_epi8(static_cast<char>(want_a));
    const __m128i vwant_b = _mm_set1_epi8(static_cast<char>(want_b));
    const __m128i vbit_a = _mm_set1_epi8(static_cast<char>(bit_a));
    const __m128i vbit_b = _mm_set1_epi8(static_cast<char>(bit_b));
    for (; i + m - 1 + 16 <= n; i += 16) {
        const __m128i at_a =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + a)), vbit_a);
        const __m128i at_b =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + b)), vbit_b);
        auto bits = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(at_a, vwant_a), _mm_cmpeq_epi8(at_b, vwant_b))));
        while (bits != 0) {
            size_t at = i + static_cast<size_t>(std::countr_zero(bits));
            if (same_at(text + at)) {
                return at;
            }
            bits &= bits - 1;
        }
    }
#endif
    for (; i + m <= n; ++i) {
        if ((static_cast<unsigned char>(text[i + a]) | bit_a) == want_a &&
            (static_cast<unsigned char>(text[i + b]) | bit_b) == want_b && same_at(text + i)) {
            return i;
        }
    }
    return std::string_view::npos;
}

#if defined(DOZ_WIDE_STEPS)
namespace {

// The LF bytes of the 32-byte blocks from `p` on; `p` ends past the last whole block.
__attribute__((target("avx2"))) size_t count_wide(const char*& p, const char* end) {
    size_t n = 0;
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    while (end - p >= 32) {
        const size_t blocks = std::min<size_t>(static_cast<size_t>(end - p) / 32, 255);
        __m256i acc = zero;
        for (size_t k = 0; k < blocks; ++k, p += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            acc = _mm256_sub_epi8(acc, _mm256_cmpeq_epi8(v, lf));
        }
        const __m256i sums = _mm256_sad_epu8(acc, zero);
        n += static_cast<size_t>(_mm256_extract_epi64(sums, 0)) +
             static_cast<size_t>(_mm256_extract_epi64(sums, 1)) +
             static_cast<size_t>(_mm256_extract_epi64(sums, 2)) +
             static_cast<size_t>(_mm256_extract_epi64(sums, 3));
    }
    return n;
}

}  // namespace
#endif

size_t count_line_feeds(const char* begin, const char* end) {
    size_t n = 0;
    const char* p = begin;
#if defined(DOZ_WIDE_STEPS)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide && end - p >= 64) {
        n += count_wide(p, end);
    }
#endif
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    n += count_picked_16(p, end, [lf](__m128i v) { return _mm_cmpeq_epi8(v, lf); });
#endif
    for (; p < end; ++p) {
        n += *p == '\n' ? 1 : 0;
    }
    return n;
}

}  // namespace doz::search
