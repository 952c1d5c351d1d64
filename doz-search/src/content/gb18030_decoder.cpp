#include "content/gb18030_decoder.hpp"

#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sys/gb18030_iconv.hpp"

namespace doz::search {

namespace {

// Two-byte codes: a lead byte 81..FE and a trail byte 40..7E or 80..FE. Their table is
// indexed by lead and trail byte, so that the look-up needs no test of the trail's range.
constexpr unsigned kLeadFirst = 0x81;
constexpr unsigned kLeadLast = 0xFE;
constexpr size_t kTwoByteSlots = (kLeadLast - kLeadFirst + 1) * 256;

// Four-byte codes: lead 81..FE, digit 30..39, lead, digit. Those led by 81..84 are the
// BMP characters no two-byte code has, in the standard's range 81308130..8431A439; those
// led by 90..E3 are the supplementary planes in order, from 90308130 for U+10000.
constexpr size_t kFourByteBmpSlots = 4 * 12600;
constexpr uint32_t kFourByteBmpEnd = 0x8431A439;

bool is_two_byte_trail(unsigned b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
}

bool is_digit(unsigned b) {
    return b >= 0x30 && b <= 0x39;
}

bool is_lead(unsigned b) {
    return b >= kLeadFirst && b <= kLeadLast;
}

// The UTF-8 bytes of a code point in a word's memory order, as a table holds them;
// 0 for a value that is no character.
uint32_t packed_utf8(char32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    char bytes[4] = {};
    if (cp < 0x80) {
        bytes[0] = static_cast<char>(cp);
    } else if (cp < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    uint32_t word = 0;
    std::memcpy(&word, bytes, 4);
    return word;
}

// Byte 80 alone, which the standard decodes as the euro sign.
const uint32_t kEuroSign = packed_utf8(0x20AC);

// Writes a packed character (4 bytes of room) and moves past it: its length by the high
// half of its lead byte.
inline void put_packed(char*& out, uint32_t word) {
    static constexpr unsigned char kLength[16] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 2, 2, 3, 4};
    std::memcpy(out, &word, 4);
    out += kLength[(word & 0xFF) >> 4];
}

inline void put_replacement(char*& out) {
    out[0] = '\xEF';
    out[1] = '\xBF';
    out[2] = '\xBD';
    out += 3;
}

// The converter's characters for the codes listed, packed; none when it cannot give them.
std::optional<std::vector<uint32_t>> packed_table(const std::string& codes, size_t width,
                                                  const std::vector<size_t>& slots,
                                                  size_t slot_count) {
    auto points = sys::gb18030_code_points(codes, width);
    if (!points || points->size() != slots.size()) {
        return std::nullopt;
    }
    std::vector<uint32_t> table(slot_count, 0);
    for (size_t i = 0; i < slots.size(); ++i) {
        table[slots[i]] = packed_utf8((*points)[i]);
    }
    return table;
}

std::optional<std::vector<uint32_t>> make_two_byte_table() {
    std::string codes;
    std::vector<size_t> slots;
    for (unsigned lead = kLeadFirst; lead <= kLeadLast; ++lead) {
        for (unsigned trail = 0; trail < 256; ++trail) {
            if (is_two_byte_trail(trail)) {
                codes.push_back(static_cast<char>(lead));
                codes.push_back(static_cast<char>(trail));
                slots.push_back((lead - kLeadFirst) * 256 + trail);
            }
        }
    }
    return packed_table(codes, 2, slots, kTwoByteSlots);
}

size_t four_byte_index(unsigned b1, unsigned b2, unsigned b3, unsigned b4, unsigned lead_base) {
    return (((b1 - lead_base) * 10 + (b2 - 0x30)) * 126 + (b3 - kLeadFirst)) * 10 + (b4 - 0x30);
}

std::optional<std::vector<uint32_t>> make_four_byte_bmp_table() {
    std::string codes;
    std::vector<size_t> slots;
    for (unsigned b1 = 0x81; b1 <= 0x84; ++b1) {
        for (unsigned b2 = 0x30; b2 <= 0x39; ++b2) {
            for (unsigned b3 = kLeadFirst; b3 <= kLeadLast; ++b3) {
                for (unsigned b4 = 0x30; b4 <= 0x39; ++b4) {
                    if ((b1 << 24 | b2 << 16 | b3 << 8 | b4) > kFourByteBmpEnd) {
                        continue;
                    }
                    for (unsigned b : {b1, b2, b3, b4}) {
                        codes.push_back(static_cast<char>(b));
                    }
                    slots.push_back(four_byte_index(b1, b2, b3, b4, 0x81));
                }
            }
        }
    }
    return packed_table(codes, 4, slots, kFourByteBmpSlots);
}

const std::optional<std::vector<uint32_t>>& two_byte_table() {
    static const std::optional<std::vector<uint32_t>> table = make_two_byte_table();
    return table;
}

// Made at the first four-byte BMP code met, which most GB18030 text never holds.
uint32_t four_byte_bmp(size_t index) {
    static const std::optional<std::vector<uint32_t>> table = make_four_byte_bmp_table();
    return table ? (*table)[index] : 0;
}

// A four-byte code whose second and fourth bytes are digits; 0 when refused.
uint32_t four_byte_char(unsigned b1, unsigned b2, unsigned b3, unsigned b4) {
    if (!is_lead(b3) || !is_digit(b4)) {
        return 0;
    }
    if (b1 <= 0x84) {
        return four_byte_bmp(four_byte_index(b1, b2, b3, b4, 0x81));
    }
    if (b1 >= 0x90 && b1 <= 0xE3) {
        return packed_utf8(0x10000 + static_cast<char32_t>(four_byte_index(b1, b2, b3, b4, 0x90)));
    }
    return 0;
}

}  // namespace

Result<Gb18030Decoder> Gb18030Decoder::create() {
    const auto& table = two_byte_table();
    if (!table) {
        return fail(ErrorKind::other, "the GB18030 converter is not available");
    }
    return Gb18030Decoder(table->data());
}

size_t Gb18030Decoder::decode(std::string_view in, bool last, std::string& out) const {
    // One byte gives at most three (a replacement), and every write stays within 16 bytes
    // past that: the room is not zero-filled first, only what is written is kept.
    size_t used = 0;
    const size_t old = out.size();
    out.resize_and_overwrite(old + in.size() * 3 + 16, [&](char* buf, size_t) {
        char* o = buf + old;
        used = decode_into(in, last, o);
        return static_cast<size_t>(o - buf);
    });
    return used;
}

size_t Gb18030Decoder::decode_into(std::string_view in, bool last, char*& out) const {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* const end = p + in.size();
    char* o = out;
    while (p < end) {
#if defined(__SSE2__)
        // Sixteen bytes stored at once: ASCII text goes out as it is, and the ASCII
        // bytes before the first other one stay written.
        if (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
            const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
            const unsigned ascii = high == 0 ? 16 : static_cast<unsigned>(std::countr_zero(high));
            p += ascii;
            o += ascii;
            if (ascii == 16) {
                continue;
            }
        }
#endif
        const unsigned b1 = *p;
        if (b1 < 0x80) {
            *o++ = static_cast<char>(b1);
            ++p;
            continue;
        }
        // The standard's steps, with the bytes after the first looked at ahead rather than
        // held: an error ends at the byte where the steps give it, and the bytes they put
        // back are read again from here.
        const auto left = static_cast<size_t>(end - p);
        uint32_t word = 0;
        size_t len = 1;  // bytes the character or the error takes
        if (b1 == 0x80) {
            word = kEuroSign;
        } else if (is_lead(b1)) {
            // A sequence cut by the end: wait for more, or at the end one error for it all.
            auto cut = [&](size_t have) {
                if (!last) {
                    return true;
                }
                len = have;
                return false;
            };
            if (left < 2) {
                if (cut(1)) {
                    break;
                }
            } else if (is_digit(p[1])) {
                if (left < 3) {
                    if (cut(2)) {
                        break;
                    }
                } else if (!is_lead(p[2])) {
                    // The second and third bytes are read again.
                } else if (left < 4) {
                    if (cut(3)) {
                        break;
                    }
                } else if (is_digit(p[3])) {
                    word = four_byte_char(b1, p[1], p[2], p[3]);
                    len = 4;  // a well-formed code is one error when it maps to nothing
                }
                // Otherwise the second, third and fourth bytes are read again.
            } else {
                word = two_byte_[(b1 - kLeadFirst) * 256 + p[1]];
                // A trail that is not ASCII goes with the error; an ASCII one is read again.
                len = word != 0 || p[1] >= 0x80 ? 2 : 1;
            }
        }
        if (word == 0) {
            put_replacement(o);
            p += len;
            continue;
        }
        put_packed(o, word);
        p += len;
    }
    out = o;
    return static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(in.data()));
}

}  // namespace doz::search
