/*
 * Finds and counts line feeds in UTF-16 bytes without decoding them, and turns a UTF-8 term into
 * the bytes that a search of such text looks for. The line searches jump from one 0x0A byte to the
 * next and let a shared check decide whether that byte belongs to a real line feed unit, since the
 * same byte also occurs inside other characters. Counting compares whole units instead, in vectors
 * where SSE2 is there and one by one for the rest.
 */
#include "content/utf16_lines.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ascii_lower.hpp"
#include "content/byte_count.hpp"
#include "doz/utf8.hpp"

namespace doz::search {

namespace {

// The line feed unit's bytes in that order: its 0x0A byte comes first in little-endian.
size_t lf_byte_in_unit(bool little) {
    return little ? 0 : 1;
}

bool is_lf_unit(std::string_view bytes, size_t unit_at, bool little) {
    const size_t lf = unit_at + lf_byte_in_unit(little);
    const size_t zero = unit_at + (little ? 1 : 0);
    return bytes[lf] == '\n' && bytes[zero] == '\0';
}

// Past the line feed unit whose 0x0A byte is at `lf`; 0 when that byte is part of
// another unit.
size_t end_of_lf_unit(std::string_view bytes, size_t lf, bool little) {
    // A 0x0A byte at offset 0 in big-endian text makes this wrap to the largest size_t, which is
    // odd, so the evenness test rejects it before any byte is read.
    const size_t unit = lf - lf_byte_in_unit(little);
    return unit % 2 == 0 && unit + 1 < bytes.size() && is_lf_unit(bytes, unit, little) ? unit + 2
                                                                                       : 0;
}

}  // namespace

std::optional<LiteralFinder> utf16_literal_finder(std::string_view term, bool little,
                                                  bool ascii_fold) {
    if (!is_valid_utf8(term) || term.find("\xEF\xBF\xBD") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string needle;
    std::string fold_bits;
    // Appends one unit in the text's byte order. The 0x20 fold bit goes only on the byte holding
    // the letter: 'K' in little-endian gives needle 6B 00 and fold bits 20 00.
    const auto put = [&](char16_t unit, bool letter) {
        const auto low = static_cast<char>(unit & 0xFF);
        const auto high = static_cast<char>(unit >> 8);
        needle.push_back(little ? low : high);
        needle.push_back(little ? high : low);
        fold_bits.push_back(letter && little ? 0x20 : 0);
        fold_bits.push_back(letter && !little ? 0x20 : 0);
    };
    for (char16_t unit : utf8_to_utf16(term)) {
        const bool letter =
            ascii_fold && ((unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z'));
        put(letter ? static_cast<char16_t>(ascii_lower(static_cast<unsigned char>(unit))) : unit,
            letter);
    }
    return LiteralFinder(std::move(needle), std::move(fold_bits));
}

size_t count_lf_units(const char* begin, const char* end, bool little) {
    size_t bytes = 0;  // both bytes of each line feed unit
    const char* p = begin;
#if defined(__SSE2__)
    // The lanes are loaded in the processor's little-endian order, so the big-endian bytes 00 0A
    // read as 0x0A00.
    const __m128i lf = _mm_set1_epi16(little ? 0x000A : 0x0A00);
    bytes += count_picked_16(p, end, [lf](__m128i v) { return _mm_cmpeq_epi16(v, lf); });
#endif
    // A matching lane has both its bytes set, so three line feeds count as six bytes.
    size_t units = bytes / 2;
    const std::string_view rest(p, static_cast<size_t>(end - p));
    for (size_t i = 0; i + 1 < rest.size(); i += 2) {
        units += is_lf_unit(rest, i, little) ? 1 : 0;
    }
    return units;
}

size_t next_line_end(std::string_view bytes, size_t from, bool little) {
    const size_t skew = lf_byte_in_unit(little);
    for (size_t at = from + skew; at < bytes.size();) {
        const void* hit = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
        if (hit == nullptr) {
            break;
        }
        const auto lf = static_cast<size_t>(static_cast<const char*>(hit) - bytes.data());
        if (const size_t end = end_of_lf_unit(bytes, lf, little); end != 0) {
            return end;
        }
        // The byte was half of another unit, as in little-endian 0A 01 (U+010A), so the search
        // resumes one byte on.
        at = lf + 1;
    }
    return bytes.size();
}

size_t last_line_end(std::string_view bytes, size_t from, size_t to, bool little) {
    const size_t skew = lf_byte_in_unit(little);
    // The 0x0A bytes of the units that start in [from, to).
    size_t end = std::min(to + skew, bytes.size());
    // The bounds are shifted by `skew` because a big-endian unit starting at `to` - 2 has its 0x0A
    // byte at `to` - 1.
    while (end > from + skew) {
        const void* hit = memrchr(bytes.data() + from + skew, '\n', end - (from + skew));
        if (hit == nullptr) {
            break;
        }
        const auto lf = static_cast<size_t>(static_cast<const char*>(hit) - bytes.data());
        if (const size_t unit_end = end_of_lf_unit(bytes, lf, little); unit_end != 0) {
            return unit_end;
        }
        end = lf;
    }
    return from;
}

bool ends_with_line_feed(std::string_view line, bool little) {
    // Drops an odd last byte: a size of 5 gives 4, and the unit at 2 is tested.
    const size_t whole = line.size() & ~size_t{1};
    return whole >= 2 && is_lf_unit(line, whole - 2, little);
}

}  // namespace doz::search
