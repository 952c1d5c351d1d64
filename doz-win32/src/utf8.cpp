/*
 * Decodes, checks, converts and trims UTF-8 text and changes its case, with utf8proc supplying
 * character categories and simple case mappings. The strict decoder `decode_utf8_at` is the base
 * for validation, lossy decoding, counting and trimming: it reports how many bytes to move on, at
 * least one, so loops over broken text still end. Malformed input is generally not an error here
 * but stands for U+FFFD. The functions share no changing state. Those that return a `string_view`
 * point into the caller's text, which must outlive the result.
 */
#include "doz/utf8.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

namespace doz {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

inline bool in(unsigned char b, unsigned char lo, unsigned char hi) {
    return b >= lo && b <= hi;
}

// Cased and case-ignorable letters, as far as the final-sigma rule needs them.
bool is_cased(char32_t c) {
    // Upper, lower and title case letters count as cased. Digits and letters of scripts without
    // case do not.
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL ||
           cat == UTF8PROC_CATEGORY_LT;
}

bool is_case_ignorable(char32_t c) {
    // Characters such as the apostrophe and the full stop are listed one by one because their
    // category, other punctuation, is not among those accepted below.
    switch (c) {
        case U'\'':
        case U'.':
        case U':':
        case U'^':
        case U'`':
        case 0x00B7:
        case 0x0387:
        case 0x05F4:
        case 0x2018:
        case 0x2019:
        case 0x2024:
        case 0x2027:
        case 0xFE13:
        case 0xFE52:
        case 0xFE55:
        case 0xFF07:
        case 0xFF0E:
        case 0xFF1A:
            return true;
        default:
            break;
    }
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME ||
           cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_LM ||
           cat == UTF8PROC_CATEGORY_SK;
}

// The characters whose upper case is more than one character (the unconditional
// entries of the Unicode special casing data), by code point; utf8proc maps only one
// character to one.
struct UpperSpecial {
    // The table must stay in rising order of this field, since `find_upper_special` searches it by
    // halving.
    char32_t from;
    // Unused places are 0, which `to_upper_unicode` skips; no entry maps to U+0000 itself.
    char32_t to[3];  // zero-padded
};
// clang-format off
constexpr UpperSpecial kUpperSpecial[] = {
    {0x00DF, {0x0053, 0x0053}},
    {0x0149, {0x02BC, 0x004E}},
    {0x01F0, {0x004A, 0x030C}},
    {0x0390, {0x0399, 0x0308, 0x0301}},
    {0x03B0, {0x03A5, 0x0308, 0x0301}},
    {0x0587, {0x0535, 0x0552}},
    {0x1E96, {0x0048, 0x0331}},
    {0x1E97, {0x0054, 0x0308}},
    {0x1E98, {0x0057, 0x030A}},
    {0x1E99, {0x0059, 0x030A}},
    {0x1E9A, {0x0041, 0x02BE}},
    {0x1F50, {0x03A5, 0x0313}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}},
    {0x1F54, {0x03A5, 0x0313, 0x0301}},
    {0x1F56, {0x03A5, 0x0313, 0x0342}},
    {0x1F80, {0x1F08, 0x0399}},
    {0x1F81, {0x1F09, 0x0399}},
    {0x1F82, {0x1F0A, 0x0399}},
    {0x1F83, {0x1F0B, 0x0399}},
    {0x1F84, {0x1F0C, 0x0399}},
    {0x1F85, {0x1F0D, 0x0399}},
    {0x1F86, {0x1F0E, 0x0399}},
    {0x1F87, {0x1F0F, 0x0399}},
    {0x1F88, {0x1F08, 0x0399}},
    {0x1F89, {0x1F09, 0x0399}},
    {0x1F8A, {0x1F0A, 0x0399}},
    {0x1F8B, {0x1F0B, 0x0399}},
    {0x1F8C, {0x1F0C, 0x0399}},
    {0x1F8D, {0x1F0D, 0x0399}},
    {0x1F8E, {0x1F0E, 0x0399}},
    {0x1F8F, {0x1F0F, 0x0399}},
    {0x1F90, {0x1F28, 0x0399}},
    {0x1F91, {0x1F29, 0x0399}},
    {0x1F92, {0x1F2A, 0x0399}},
    {0x1F93, {0x1F2B, 0x0399}},
    {0x1F94, {0x1F2C, 0x0399}},
    {0x1F95, {0x1F2D, 0x0399}},
    {0x1F96, {0x1F2E, 0x0399}},
    {0x1F97, {0x1F2F, 0x0399}},
    {0x1F98, {0x1F28, 0x0399}},
    {0x1F99, {0x1F29, 0x0399}},
    {0x1F9A, {0x1F2A, 0x0399}},
    {0x1F9B, {0x1F2B, 0x0399}},
    {0x1F9C, {0x1F2C, 0x0399}},
    {0x1F9D, {0x1F2D, 0x0399}},
    {0x1F9E, {0x1F2E, 0x0399}},
    {0x1F9F, {0x1F2F, 0x0399}},
    {0x1FA0, {0x1F68, 0x0399}},
    {0x1FA1, {0x1F69, 0x0399}},
    {0x1FA2, {0x1F6A, 0x0399}},
    {0x1FA3, {0x1F6B, 0x0399}},
    {0x1FA4, {0x1F6C, 0x0399}},
    {0x1FA5, {0x1F6D, 0x0399}},
    {0x1FA6, {0x1F6E, 0x0399}},
    {0x1FA7, {0x1F6F, 0x0399}},
    {0x1FA8, {0x1F68, 0x0399}},
    {0x1FA9, {0x1F69, 0x0399}},
    {0x1FAA, {0x1F6A, 0x0399}},
    {0x1FAB, {0x1F6B, 0x0399}},
    {0x1FAC, {0x1F6C, 0x0399}},
    {0x1FAD, {0x1F6D, 0x0399}},
    {0x1FAE, {0x1F6E, 0x0399}},
    {0x1FAF, {0x1F6F, 0x0399}},
    {0x1FB2, {0x1FBA, 0x0399}},
    {0x1FB3, {0x0391, 0x0399}},
    {0x1FB4, {0x0386, 0x0399}},
    {0x1FB6, {0x0391, 0x0342}},
    {0x1FB7, {0x0391, 0x0342, 0x0399}},
    {0x1FBC, {0x0391, 0x0399}},
    {0x1FC2, {0x1FCA, 0x0399}},
    {0x1FC3, {0x0397, 0x0399}},
    {0x1FC4, {0x0389, 0x0399}},
    {0x1FC6, {0x0397, 0x0342}},
    {0x1FC7, {0x0397, 0x0342, 0x0399}},
    {0x1FCC, {0x0397, 0x0399}},
    {0x1FD2, {0x0399, 0x0308, 0x0300}},
    {0x1FD3, {0x0399, 0x0308, 0x0301}},
    {0x1FD6, {0x0399, 0x0342}},
    {0x1FD7, {0x0399, 0x0308, 0x0342}},
    {0x1FE2, {0x03A5, 0x0308, 0x0300}},
    {0x1FE3, {0x03A5, 0x0308, 0x0301}},
    {0x1FE4, {0x03A1, 0x0313}},
    {0x1FE6, {0x03A5, 0x0342}},
    {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0399}},
    {0x1FF3, {0x03A9, 0x0399}},
    {0x1FF4, {0x038F, 0x0399}},
    {0x1FF6, {0x03A9, 0x0342}},
    {0x1FF7, {0x03A9, 0x0342, 0x0399}},
    {0x1FFC, {0x03A9, 0x0399}},
    {0xFB00, {0x0046, 0x0046}},
    {0xFB01, {0x0046, 0x0049}},
    {0xFB02, {0x0046, 0x004C}},
    {0xFB03, {0x0046, 0x0046, 0x0049}},
    {0xFB04, {0x0046, 0x0046, 0x004C}},
    {0xFB05, {0x0053, 0x0054}},
    {0xFB06, {0x0053, 0x0054}},
    {0xFB13, {0x0544, 0x0546}},
    {0xFB14, {0x0544, 0x0535}},
    {0xFB15, {0x0544, 0x053B}},
    {0xFB16, {0x054E, 0x0546}},
    {0xFB17, {0x0544, 0x053D}},
};
// clang-format on

const UpperSpecial* find_upper_special(char32_t c) {
    // The search stops at the first entry not below `c`, which need not be `c`: for U+00E0 it
    // lands on U+0149. Hence the comparison afterwards, with the end checked before the entry is
    // read.
    auto it = std::lower_bound(std::begin(kUpperSpecial), std::end(kUpperSpecial), c,
                               [](const UpperSpecial& s, char32_t v) { return s.from < v; });
    return it != std::end(kUpperSpecial) && it->from == c ? it : nullptr;
}

}  // namespace

// Strict decoding of one character; `pos` must be inside the text. On failure the length covers
// the bytes that still formed a proper beginning, so the byte that broke the sequence is looked at
// again as a new start. For E2 82 41 the result is invalid with length 2, and the next call reads
// 41 as `A`.
DecodedChar decode_utf8_at(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80)
        return {b0, 1, true};
    std::size_t need;
    // The second byte carries the limits that the lead byte cannot express. After E0 it starts at
    // A0 and after F0 at 90, which keeps out characters written longer than needed. After ED it
    // ends at 9F, which keeps out the surrogates D800 to DFFF, and after F4 at 8F, which keeps the
    // result at or below 10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    char32_t cp;
    if (in(b0, 0xC2, 0xDF)) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (in(b0, 0xE0, 0xEF)) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (in(b0, 0xF0, 0xF4)) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        // Stray continuation bytes end up here, as do C0, C1 and F5 to FF, which cannot start a
        // well-formed sequence.
        return {kReplacement, 1, false};
    }
    std::size_t len = 1;
    for (std::size_t i = 0; i < need; ++i) {
        if (pos + len >= s.size())
            return {kReplacement, len, false};
        const auto b = static_cast<unsigned char>(s[pos + len]);
        const bool ok = i == 0 ? in(b, lo, hi) : in(b, 0x80, 0xBF);
        if (!ok)
            return {kReplacement, len, false};
        // Each continuation byte adds six bits. E2 82 AC begins as 2, becomes 82 and then 20AC,
        // the euro sign (all hexadecimal).
        cp = (cp << 6) | (b & 0x3F);
        ++len;
    }
    return {cp, len, true};
}

// Checks just the bit patterns, so it accepts what the strict decoder refuses: C0 80 gives 0 with
// length 2, and ED A0 80 gives the surrogate D800. A failure returns code point 0, the same as a
// real NUL, so callers must look at `valid`. Here too `pos` must be inside the text.
DecodedChar decode_utf8_lenient_at(std::string_view s, std::size_t pos) {
    const auto c = static_cast<unsigned char>(s[pos]);
    std::size_t n = 0;
    char32_t cp;
    if (c < 0x80) {
        return {c, 1, true};
    } else if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        n = 2;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        n = 3;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07;
        n = 4;
    } else {
        return {0, 1, false};
    }
    // A sequence cut off by the end of the text takes all remaining bytes in one step, without
    // looking at them. A wrong continuation byte further down consumes the lead byte alone.
    if (pos + n > s.size())
        return {0, s.size() - pos, false};
    for (std::size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(s[pos + k]);
        if ((cc & 0xC0) != 0x80)
            return {0, 1, false};
        cp = (cp << 6) | (cc & 0x3F);
    }
    return {cp, n, true};
}

// Gives the same answer as running `decode_utf8_at` over the whole text. The two shortcuts may
// therefore accept just what that decoder accepts, and whatever they do not settle is passed on to
// it. Empty input is valid.
bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // ASCII runs pass eight bytes a step, and the common three-byte sequences (led by
        // E1..EC or EE..EF, every continuation allowed) one masked compare each.
        if (i + 8 <= n) {
            std::uint64_t w;
            // Copied with `memcpy` because the position need not be aligned for an eight-byte
            // read. The mask tests the top bit of each byte, so byte order does not matter here.
            std::memcpy(&w, bytes.data() + i, 8);
            if ((w & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Four bytes are loaded to judge three, hence the bound of `i + 4`; a three-byte character
        // at the very end goes to the decoder. E0 and ED are left out because their second byte
        // has a narrower range than the mask can test.
        if (i + 4 <= n && c != 0xE0 && c != 0xED) {
            std::uint32_t w;
            std::memcpy(&w, bytes.data() + i, 4);
            if constexpr (std::endian::native == std::endian::little) {
                // In little-endian order the lead byte is the lowest. E2 82 AC 41 loads as
                // 41AC82E2, and the mask leaves 8080E0, so the lead is of the E0 to EF kind and
                // two continuation bytes follow. The fourth byte is masked away.
                if ((w & 0xC0C0F0u) == 0x8080E0u) {
                    i += 3;
                    continue;
                }
            }
        }
        DecodedChar d = decode_utf8_at(bytes, i);
        if (!d.valid)
            return false;
        i += d.length;
    }
    return true;
}

// The result is always valid UTF-8. Valid input is copied whole; otherwise each malformed piece,
// as measured by `decode_utf8_at`, becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    // The few extra bytes are a head start: U+FFFD takes three bytes and may replace a single one,
    // so the result can outgrow the input.
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        DecodedChar d = decode_utf8_at(bytes, i);
        if (d.valid)
            out.append(bytes.substr(i, d.length));
        else
            append_utf8(out, kReplacement);
        i += d.length;
    }
    return out;
}

// Counts code points, not bytes or visible characters: `e` with a combining accent counts as two.
// A malformed piece counts as one, in step with what `decode_utf8_lossy` puts out.
std::size_t utf8_char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); i += decode_utf8_at(text, i).length)
        ++n;
    return n;
}

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and values above 10FFFF have no UTF-8 form. Replacing them first means the
    // branches below write well-formed sequences whatever is passed in.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char32_t c : Utf8Chars(text)) {
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            // Characters above FFFF need two units. For U+1F600 the rest is F600: its upper ten
            // bits, 3D, give D83D and its lower ten, 200, give DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A pair needs a high half followed directly by a low half, and the bound is tested before
        // the next unit is read. D83D DE00 gives 10000 + F400 + 200 = 1F600 in hexadecimal, and
        // the extra step of `i` skips the low half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(out, c);  // a lone surrogate becomes U+FFFD
    }
    return out;
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x0009:
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // The range ends at U+200A, so the zero-width space U+200B is not white space here.
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_white_space_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        DecodedChar d = decode_utf8_at(text, i);
        // A malformed byte counts as content and ends the trimming. Text of white space alone
        // gives an empty view.
        if (!d.valid || !is_white_space(d.code_point))
            break;
        i += d.length;
    }
    return text.substr(i);
}

std::string_view trim_white_space_end(std::string_view text) {
    // Walk forwards and remember where the last non-space ended: a backwards walk
    // would have to re-find sequence starts in invalid text.
    std::size_t end = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        DecodedChar d = decode_utf8_at(text, i);
        // `i` moves on before the test so that `end` becomes the position after the character. For
        // `a b` with two trailing spaces, `end` goes to 1, then 3, and stays there; if nothing but
        // white space is found it stays 0.
        i += d.length;
        if (!d.valid || !is_white_space(d.code_point))
            end = i;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    return trim_white_space_end(trim_white_space_start(text));
}

// Empty text is blank too; a malformed byte makes the text not blank.
bool is_blank(std::string_view text) {
    return trim_white_space_start(text).empty();
}

std::string without_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (auto it = Utf8Chars(text).begin(), end = Utf8Chars(text).end(); it != end; ++it) {
        const char32_t c = *it;
        // The test is on the code point, not on bytes: 80 to 9F also occur as continuation bytes
        // of ordinary characters. Tabs and line breaks are below 20 and are removed as well.
        bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        // An invalid byte reads as U+FFFD and is kept as it was.
        if (!control)
            out.append(text.substr(it.offset(), it.length()));
    }
    return out;
}

// Handles ASCII directly, then the two characters whose lower case is not a plain one-to-one
// mapping, and leaves the rest to utf8proc. The length in bytes may change. Unlike in
// `without_controls`, malformed bytes come out as U+FFFD.
std::string to_lower_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (auto it = Utf8Chars(text).begin(), end = Utf8Chars(text).end(); it != end; ++it) {
        const char32_t c = *it;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
            continue;
        }
        if (c == 0x0130) {  // capital I with dot above: "i" and a combining dot
            out.push_back('i');
            append_utf8(out, 0x0307);
            continue;
        }
        if (c == 0x03A3) {
            // Final sigma: after a cased letter and not before one (case-ignorable
            // characters in between are skipped both ways).
            bool before = false;
            std::string_view head = text.substr(0, it.offset());
            // The text before the sigma is decoded forwards into a list so that it can be searched
            // from its end. This is done again for each capital sigma, so the cost grows with
            // their number and the text length.
            std::vector<char32_t> prev;
            for (char32_t p : Utf8Chars(head))
                prev.push_back(p);
            for (auto p = prev.rbegin(); p != prev.rend(); ++p) {
                if (is_case_ignorable(*p))
                    continue;
                before = is_cased(*p);
                break;
            }
            bool after = false;
            for (char32_t n : Utf8Chars(text.substr(it.offset() + it.length()))) {
                if (is_case_ignorable(n))
                    continue;
                after = is_cased(n);
                break;
            }
            // In `ΣΟΣ` the first sigma has no letter before it and becomes σ, the last becomes ς.
            // A full stop after the last is skipped, so the result is the same at the end of a
            // sentence, but in `ΟΣ.Α` a letter follows and σ is used. A lone sigma becomes σ.
            append_utf8(out, before && !after ? 0x03C2 : 0x03C3);
            continue;
        }
        append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
    return out;
}

std::string to_upper_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : Utf8Chars(text)) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
            continue;
        }
        // The table has to be asked before utf8proc, which could give back just one character.
        // U+00DF yields `SS`, with the third place skipped as padding, and the ligature U+FB03
        // yields the three letters `FFI`.
        if (const UpperSpecial* s = find_upper_special(c)) {
            for (char32_t t : s->to)
                if (t != 0)
                    append_utf8(out, t);
            continue;
        }
        append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
    }
    return out;
}

// Changes just the bytes `A` to `Z`. Bytes of longer sequences are outside that range whether
// `char` is signed or not, so length and offsets stay the same and malformed text passes through
// unchanged.
std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch + 32);
    return out;
}

}  // namespace doz
