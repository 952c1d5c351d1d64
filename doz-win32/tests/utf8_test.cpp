#include "doz/utf8.hpp"

#include <gtest/gtest.h>

namespace doz {
namespace {

TEST(Utf8, ValidityTable) {
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"中文 and \xF0\x9F\x98\x80", true},
        {"\xC0\x80", false},          // overlong NUL
        {"\xE0\x80\xAF", false},      // overlong slash
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE2\x82", false},          // truncated
        {"abc\xFF", false},
        {"\xEF\xBB\xBF", true},  // a byte-order mark is a character
        // Past the eight-byte ASCII steps and inside runs of three-byte characters.
        {"a/longer/path\xE2\x82", false},
        {"a/longer/path\xED\xA0\x80 tail", false},
        {"a/longer/path\xE0\x80\xAF tail", false},
        {"中文中文中文\xE4\xB8", false},
        {"中文中文中文\xE4\xB8\x41 tail", false},
        {"中文\x80 and more", false},
        {"a/longer/path\xEF\xBF\xBF tail", true},
        {"a/longer/path/中", true},
        {"a/longer/path\xE0\xA0\x80\xED\x9F\xBF tail", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, LossyDecodeReplacesEachMaximalSubpart) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {"\xE2\x82", "\uFFFD"},                  // one truncated sequence
        {"\xFF\xFE", "\uFFFD\uFFFD"},            // two bad leads
        {"\xC0\xAF", "\uFFFD\uFFFD"},            // C0 is never a lead
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate is three subparts
        {"\xF0\x9F\x98", "\uFFFD"},
        // The example of the standard's replacement practice.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"ok 中", "ok 中"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text);

    std::u32string points;
    for (char32_t cp : Utf8Chars("a\xFF中"))
        points.push_back(cp);
    EXPECT_EQ(points, U"a\uFFFD中");
    EXPECT_EQ(utf8_char_count("a\xFF中"), 3u);
}

// The lenient step reads what the bytes spell and takes bad bytes one at a time, but for
// a sequence cut off by the end, which takes the rest; it differs from the lossy step on
// overlongs, surrogates and cut-off sequences followed by another byte.
TEST(Utf8, LenientStepTable) {
    struct Case {
        std::string_view bytes;
        std::size_t pos;
        char32_t code_point;
        std::size_t length;
        bool valid;
    };
    const Case cases[] = {
        {"a", 0, U'a', 1, true},
        {"x\xC3\xA9", 1, 0xE9, 2, true},
        {"\xE4\xB8\xAD", 0, 0x4E2D, 3, true},
        {"\xF0\x9F\x98\x80", 0, 0x1F600, 4, true},
        {"\xC1\xBF", 0, 0x7F, 2, true},              // an overlong spells its value
        {"\xC0\x80", 0, 0, 2, true},                 // ... even zero
        {"\xED\xA0\x80", 0, 0xD800, 3, true},        // a surrogate
        {"\xF7\xBF\xBF\xBF", 0, 0x1FFFFF, 4, true},  // beyond U+10FFFF
        {"\x80z", 0, 0, 1, false},                   // a stray continuation
        {"\xF8\x80", 0, 0, 1, false},                // no lead
        {"\xE2\x82"
         "Az",
         0, 0, 1, false},              // a bad continuation: the lead alone
        {"\xE2\x82", 0, 0, 2, false},  // cut off: the rest
        {"a\xE2"
         "A",
         1, 0, 2, false},                            // cut off, taking the byte after it
        {std::string_view("\0", 1), 0, 0, 1, true},  // NUL is a code point of its own
    };
    for (const Case& c : cases) {
        const DecodedChar d = decode_utf8_lenient_at(c.bytes, c.pos);
        EXPECT_EQ(d.code_point, c.code_point) << c.bytes;
        EXPECT_EQ(d.length, c.length) << c.bytes;
        EXPECT_EQ(d.valid, c.valid) << c.bytes;
    }
}

TEST(Utf8, Utf16RoundTripAndLoneSurrogates) {
    EXPECT_EQ(utf8_to_utf16("a中😀"), std::u16string(u"a中\xD83D\xDE00"));
    EXPECT_EQ(utf16_to_utf8(u"a中\xD83D\xDE00"), "a中😀");
    const char16_t lone[] = {0xD800, u'x', 0xDC00, 0};
    EXPECT_EQ(utf16_to_utf8(lone), "\uFFFDx\uFFFD");
    EXPECT_EQ(utf8_to_utf16("\xFF"), std::u16string(u"\uFFFD"));
}

TEST(Utf8, WhiteSpaceSetAndTrim) {
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                       0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
    // Zero-width space and the Mongolian vowel separator are not White_Space.
    for (char32_t c : {0x200B, 0x180E, 0xFEFF, 0x61, 0x1F})
        EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);

    EXPECT_EQ(trim_white_space("\u3000 Ctrl+K \t\n"), "Ctrl+K");
    EXPECT_EQ(trim_white_space("a b"), "a b");
    EXPECT_EQ(trim_white_space(" \u00A0\u2003 "), "");
    EXPECT_EQ(trim_white_space_start("  x "), "x ");
    EXPECT_EQ(trim_white_space_end("  x \u3000"), "  x");
    EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");  // bad bytes are kept
    EXPECT_TRUE(is_blank(" \u3000\r\n"));
    EXPECT_FALSE(is_blank(" . "));
}

TEST(Utf8, FullLowerCasing) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"Report.DOCX", "report.docx"},
        {"ÄÖÜ Ωμέγα", "äöü ωμέγα"},
        {"ΟΔΟΣ", "οδος"},    // final sigma
        {"ΟΔΟΣ.", "οδος."},  // still final before punctuation
        {"ΣΑ", "σα"},        // not final
        {"Σ", "σ"},          // no letter before it
        {"İstanbul", "i\u0307stanbul"},
        {"ＡＢＣ", "ａｂｃ"},
        {"中文", "中文"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_lower_unicode(c.in), c.out) << c.in;
    EXPECT_EQ(to_lower_ascii("ÄBc"), "Äbc");
}

TEST(Utf8, FullUpperCasing) {
    struct Case {
        std::string_view what, in, out;
    };
    const Case cases[] = {
        {"ASCII, digits and signs kept", "report_v2.docx", "REPORT_V2.DOCX"},
        {"sharp s grows", "Straße", "STRASSE"},
        {"capital sharp s stays", "ẞ", "ẞ"},
        {"Latin ligatures", "ﬀﬁﬂﬃﬄﬅﬆ", "FFFIFLFFIFFLSTST"},
        {"Armenian ligatures", "ևﬓﬗ", "ԵՒՄՆՄԽ"},
        {"n with apostrophe", "ŉ", "ʼN"},
        {"letters with no precomposed capital", "ǰẖẚ", "J̌H̱Aʾ"},
        {"Greek", "ωμέγα άλφα", "ΩΜΈΓΑ ΆΛΦΑ"},
        {"both final and medial sigma", "οδος σα", "ΟΔΟΣ ΣΑ"},
        {"iota with dialytika and tonos", "ΐΰ", "Ϊ́Ϋ́"},
        {"iota subscript and its title case", "ᾳᾼᾀᾈῷ", "ΑΙΑΙἈΙἈΙΩ͂Ι"},
        {"title-case digraph", "ǅ", "Ǆ"},
        {"Cyrillic, full width", "привет ａｂｃ", "ПРИВЕТ ＡＢＣ"},
        {"Chinese unchanged", "中文检索", "中文检索"},
        {"dotted capital I unchanged", "İ", "İ"},
        {"empty", "", ""},
        {"each invalid subpart one U+FFFD",
         "a\xFF\xFE"
         "b\xE2\x82",
         "A\uFFFD\uFFFDB\uFFFD"},
        {"a surrogate's bytes are invalid", "\xED\xA0\x80x", "\uFFFD\uFFFD\uFFFDX"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_upper_unicode(c.in), c.out) << c.what;
    // Invalid bytes are replaced as the lossy decoding and the lower-casing replace them,
    // so both casings of one text line up.
    for (std::string_view bad : {"\xC0\xAF", "ab\xF4\x90\x80\x80", "\xE2\x82", "\xED\xBF\xBF"}) {
        EXPECT_EQ(to_upper_unicode(bad), to_upper_unicode(decode_utf8_lossy(bad))) << bad;
        EXPECT_EQ(to_upper_unicode(to_lower_unicode(bad)), to_upper_unicode(bad)) << bad;
    }
}

}  // namespace
}  // namespace doz
