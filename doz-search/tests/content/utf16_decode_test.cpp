// The UTF-16 decoder's vector path against its narrow one and a table of edge cases: each
// case sits at every lane of a 16-unit block, in both byte orders, decoded whole and cut
// in two at every byte, so that a surrogate or odd byte split between calls is covered.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/utf16_decode.hpp"

namespace doz::search {
namespace {

using Decode = size_t (*)(std::string_view, bool, bool, char16_t&, char*&);

std::string bytes_of(std::u16string_view units, bool little) {
    std::string out;
    for (char16_t u : units) {
        const char lo = static_cast<char>(u & 0xFF);
        const char hi = static_cast<char>(u >> 8);
        out += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

// The raw bytes decoded as the searcher feeds them: a first call that is not the last,
// and the rest it left joined to the next piece.
std::string decode_cut(Decode decode, const std::string& raw, bool little, size_t cut) {
    std::string out(raw.size() / 2 * 3 + 12, '\0');
    char* o = out.data();
    char16_t high = 0;
    const size_t used = decode(std::string_view(raw).substr(0, cut), little, false, high, o);
    EXPECT_LE(used, cut);
    decode(std::string_view(raw).substr(used), little, true, high, o);
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

TEST(Utf16Decode, EdgeCasesAtEveryLaneAndCut) {
    struct Case {
        std::u16string units;
        std::string tail;  // raw bytes after the units
        std::string text;
    };
    const Case cases[] = {
        {u"plain", "", "plain"},
        {u"\u00e9\u07ff\u0800\uffff", "", "\u00e9\u07ff\u0800\uffff"},
        {u"中文", "", "中文"},
        {u"\U0001F600", "", "\U0001F600"},
        {u"a\xD800"
         u"b",
         "", "a\uFFFDb"},
        {u"\xDC00"
         u"x",
         "", "\uFFFDx"},
        {u"\xDC00\xD800"
         u"x",
         "", "\uFFFD\uFFFDx"},
        {u"\xD800\xD800\xDC00", "", "\uFFFD\U00010000"},
        {u"\xDBFF\xDFFF", "", "\U0010FFFF"},
        {u"key \xD800", "", "key \uFFFD"},
        {u"odd", "k", "odd\uFFFD"},
        // A pending high surrogate and an odd byte at the end give one replacement.
        {u"\xD800", "k", "\uFFFD"},
        {std::u16string(1, u'\0') + u"nul", "", std::string(1, '\0') + "nul"},
    };
    // ASCII and Han around the case, so that it falls in each lane of a block.
    const std::u16string after = u"rest 报告 of the line and more text\n";
    for (const Case& c : cases) {
        for (size_t lead = 0; lead <= 17; ++lead) {
            const std::u16string before = std::u16string(lead, u'x');
            const std::string want =
                std::string(lead, 'x') + c.text +
                (c.tail.empty() ? "rest 报告 of the line and more text\n" : "");
            for (bool little : {true, false}) {
                std::string raw = bytes_of(before + c.units, little);
                raw += c.tail.empty() ? bytes_of(after, little) : c.tail;
                for (Decode decode : {&decode_utf16, &decode_utf16_avx2, &decode_utf16_narrow}) {
                    for (size_t cut = 0; cut <= raw.size(); ++cut) {
                        ASSERT_EQ(decode_cut(decode, raw, little, cut), want)
                            << c.text << " lead " << lead << " little " << little << " cut " << cut
                            << (decode == &decode_utf16        ? " vector"
                                : decode == &decode_utf16_avx2 ? " 256-bit"
                                                               : " narrow");
                    }
                }
            }
        }
    }
}

TEST(Utf16Decode, WritesWithinThePromisedRoom) {
    // Three bytes a unit and six more: the most is taken by a surrogate left by the call
    // before, which becomes a replacement, then three-byte characters up to the end.
    for (Decode decode : {&decode_utf16, &decode_utf16_avx2, &decode_utf16_narrow}) {
        for (bool little : {true, false}) {
            for (size_t n = 1; n <= 40; ++n) {
                const std::string raw = bytes_of(std::u16string(n, u'\u4e2d'), little);
                std::vector<char> room(raw.size() / 2 * 3 + 6);  // on the heap: a write past shows
                char* o = room.data();
                char16_t high = 0xD83D;
                EXPECT_EQ(decode(raw, little, true, high, o), raw.size());
                std::string want = "\xEF\xBF\xBD";
                for (size_t i = 0; i < n; ++i) {
                    want += "\u4e2d";
                }
                EXPECT_EQ(std::string(room.data(), o), want) << n;
            }
        }
    }
}

TEST(Utf16Decode, VectorAndNarrowAgreeOnMixedStreams) {
    // Units of every kind, surrogates paired and not, fed in pieces of varied sizes.
    uint64_t seed = 7;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(seed >> 33);
    };
    const char16_t kinds[] = {u'a', u'\n', u'\u00e9', u'\u4e2d', u'\xD83D', u'\xDE00', u'\0'};
    for (int stream = 0; stream < 20; ++stream) {
        std::u16string units;
        for (int i = 0; i < 3000; ++i) {
            const uint32_t r = next();
            units += r % 4 == 0 ? kinds[r / 4 % 7] : static_cast<char16_t>(r % 0x10000);
        }
        for (bool little : {true, false}) {
            std::string raw = bytes_of(units, little);
            if (stream % 2 == 1) {
                raw += 'z';
            }
            std::string got[3];
            int which = 0;
            for (Decode decode : {&decode_utf16, &decode_utf16_avx2, &decode_utf16_narrow}) {
                std::string& out = got[which++];
                char16_t high = 0;
                size_t at = 0;
                while (at < raw.size()) {
                    const size_t piece = std::min<size_t>(1 + next() % 200, raw.size() - at);
                    const bool last = at + piece == raw.size();
                    // Just the room promised, on the heap, where a write past it shows.
                    std::vector<char> room(piece / 2 * 3 + 6);
                    char* o = room.data();
                    at += decode(std::string_view(raw).substr(at, piece), little, last, high, o);
                    out.append(room.data(), static_cast<size_t>(o - room.data()));
                }
            }
            ASSERT_EQ(got[0], got[2]) << "stream " << stream << " little " << little;
            ASSERT_EQ(got[1], got[2]) << "256-bit, stream " << stream << " little " << little;
        }
    }
}

}  // namespace
}  // namespace doz::search
