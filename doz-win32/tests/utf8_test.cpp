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

}  // namespace
}  // namespace doz
