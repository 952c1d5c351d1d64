#include "doz/utf8.hpp"

#include <utf8proc.h>

#include <vector>

namespace doz {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

inline bool in(unsigned char b, unsigned char lo, unsigned char hi) {
    return b >= lo && b <= hi;
}

// Cased and case-ignorable letters, as far as the final-sigma rule needs them.
bool is_cased(char32_t c) {
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL ||
           cat == UTF8PROC_CATEGORY_LT;
}

bool is_case_ignorable(char32_t c) {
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

}  // namespace

DecodedChar decode_utf8_at(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80)
        return {b0, 1, true};
    std::size_t need;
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
        cp = (cp << 6) | (b & 0x3F);
        ++len;
    }
    return {cp, len, true};
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        DecodedChar d = decode_utf8_at(bytes, i);
        if (!d.valid)
            return false;
        i += d.length;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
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

std::size_t utf8_char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); i += decode_utf8_at(text, i).length)
        ++n;
    return n;
}

void append_utf8(std::string& out, char32_t cp) {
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
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_white_space_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        DecodedChar d = decode_utf8_at(text, i);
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
        i += d.length;
        if (!d.valid || !is_white_space(d.code_point))
            end = i;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    return trim_white_space_end(trim_white_space_start(text));
}

bool is_blank(std::string_view text) {
    return trim_white_space_start(text).empty();
}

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
            append_utf8(out, before && !after ? 0x03C2 : 0x03C3);
            continue;
        }
        append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
    return out;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch + 32);
    return out;
}

}  // namespace doz
