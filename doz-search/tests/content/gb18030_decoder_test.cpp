// The table-driven GB18030 decoder against the Encoding Standard's decoder steps, taken
// byte by byte with the bytes they put back read again, and the system converter giving
// the character of each whole code: every code of one, two and four bytes, cut codes,
// streams fed in pieces, and the error cases one by one.
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/gb18030_decoder.hpp"

namespace doz::search {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Keeps no decoding state between calls: the bytes of an unfinished code stay with the caller, who
// must pass them again at the front of the next piece. ok() must hold before decode is called.
class StepsDecoder {
  public:
    StepsDecoder() : cd_(iconv_open("UTF-8", "GB18030")) {}
    ~StepsDecoder() {
        if (ok()) {
            iconv_close(cd_);
        }
    }
    // A copy would close the same descriptor twice.
    StepsDecoder(const StepsDecoder&) = delete;
    StepsDecoder& operator=(const StepsDecoder&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Bytes held at the end of `in` are left unconsumed unless `last`.
    size_t decode(std::string_view in, bool last, std::string& out) {
        // The bytes the steps put back are always the ones just read, in their order:
        // putting them back is stepping back over them.
        size_t at = 0;
        unsigned first = 0;
        unsigned second = 0;
        unsigned third = 0;
        // How many of first, second and third are set, 0 to 3. Each branch that clears them must
        // clear this too, or the count returned for a cut piece would be short.
        size_t held = 0;
        auto digit = [](unsigned b) { return b >= 0x30 && b <= 0x39; };
        auto lead = [](unsigned b) { return b >= 0x81 && b <= 0xFE; };
        for (;;) {
            if (at == in.size()) {
                if (!last) {
                    // With "ab" 81 30 and more to come, out gets "ab" and 2 is returned, so the
                    // caller keeps 81 30 for the next call.
                    return in.size() - held;
                }
                // One replacement stands for the whole cut code, whether one, two or three bytes
                // of it were read. No byte stored in these can be zero, so zero marks an empty
                // slot.
                if (first != 0 || second != 0 || third != 0) {
                    out += kReplacement;
                }
                return in.size();
            }
            const unsigned b = static_cast<unsigned char>(in[at++]);
            if (third != 0) {
                if (!digit(b)) {
                    // Only the first byte is given up. For 81 30 81 20, at goes from 4 back to 1:
                    // 30 is then read as the digit 0, 81 as a new lead, and 20 ends that one with
                    // a second replacement before being read as a space.
                    at -= 3;
                    out += kReplacement;
                } else {
                    out += character({first, second, third, b});
                }
                first = second = third = 0;
                held = 0;
            } else if (second != 0) {
                if (lead(b)) {
                    third = b;
                    held = 3;
                    continue;
                }
                // The second byte and this one are read again: 81 30 20 gives a replacement, then
                // "0 ".
                at -= 2;
                first = second = 0;
                held = 0;
                out += kReplacement;
            } else if (first != 0) {
                if (digit(b)) {
                    second = b;
                    held = 2;
                    continue;
                }
                const unsigned l = first;
                // Cleared before the outcome is known, as the pair ends here either way and a byte
                // put back must be read with no lead held.
                first = 0;
                held = 0;
                const bool trail = (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
                std::string c = trail ? character({l, b}) : std::string(kReplacement);
                if (c != kReplacement) {
                    out += c;
                    continue;
                }
                // An ASCII byte after a bad lead survives as text, so 81 7F gives a replacement
                // and then 7F, while 81 FF is used up by one replacement. The same holds for a
                // pair in range that the converter refuses.
                if (b < 0x80) {
                    --at;
                }
                out += kReplacement;
            } else if (b < 0x80) {
                out += static_cast<char>(b);
            } else if (b == 0x80) {
                out += "\u20AC";
            } else if (lead(b)) {
                first = b;
                held = 1;
            } else {
                out += kReplacement;
            }
        }
    }

  private:
    // The converter's one character for a whole code, else a replacement.
    std::string character(std::initializer_list<unsigned> code) {
        std::string in;
        for (unsigned b : code) {
            in.push_back(static_cast<char>(b));
        }
        // Puts the descriptor back in its initial state, so that a code refused earlier cannot
        // affect this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = in.data();
        size_t src_left = in.size();
        char buf[16];
        char* dst = buf;
        size_t dst_left = sizeof buf;
        // A code counts as mapped only if the converter reports no error, takes every byte and
        // writes something. The 16 bytes of buf are ample for one character, which takes at most 4
        // in UTF-8.
        if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) ||
            src_left != 0 || dst == buf) {
            return std::string(kReplacement);
        }
        return std::string(buf, dst);
    }

    iconv_t cd_;
};

std::string hex(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
        out += ' ';
    }
    return out;
}

// The bytes a position of a code takes, as inclusive ranges.
using Ranges = std::vector<std::pair<unsigned, unsigned>>;

// Calls visit with every code whose bytes lie in the ranges of their positions.
void each_code(const std::vector<Ranges>& positions,
               const std::function<void(std::string_view)>& visit) {
    // One buffer is overwritten for every code, so visit must not keep the view it is given.
    std::string code(positions.size(), '\0');
    std::function<void(size_t)> fill = [&](size_t at) {
        if (at == positions.size()) {
            visit(code);
            return;
        }
        for (const auto& [lo, hi] : positions[at]) {
            // The counter is wider than a byte, so a range ending at FF stops; an eight-bit one
            // would wrap to 0 and loop for ever.
            for (unsigned b = lo; b <= hi; ++b) {
                code[at] = static_cast<char>(b);
                fill(at + 1);
            }
        }
    };
    fill(0);
}

// Each code is decoded both as the end of the input and as a piece with more to come, and the text
// and the count of bytes used must both match. The full four-byte case alone visits 126 * 10 * 126
// * 10 = 1,587,600 codes.
TEST(Gb18030Decoder, FollowsTheStepsForEveryCodeWholeAndCut) {
    StepsDecoder reference;
    ASSERT_TRUE(reference.ok());
    auto decoder = Gb18030Decoder::create();
    ASSERT_TRUE(decoder.has_value());

    const Ranges any = {{0x00, 0xFF}};
    const Ranges lead = {{0x81, 0xFE}};
    const Ranges digit = {{0x30, 0x39}};
    // Past the edges of a four-byte code's third and fourth bytes, with their valid ends.
    const Ranges near_lead = {{0x00, 0x01}, {0x2F, 0x3A}, {0x7F, 0x82}, {0xFD, 0xFF}};
    const Ranges near_digit = {{0x00, 0x01}, {0x2F, 0x3A}, {0x7F, 0x81}, {0xFE, 0xFF}};
    const struct {
        const char* what;
        std::vector<Ranges> positions;
    } cases[] = {
        {"every byte", {any}},
        {"every byte pair", {any, any}},
        {"a four-byte code cut after its third byte", {lead, digit, any}},
        {"every four-byte code", {lead, digit, lead, digit}},
        {"a third byte out of range", {lead, digit, near_lead, near_digit}},
        {"two codes with a digit between", {lead, digit, {{0x30, 0x30}, {0x81, 0x81}}, lead}},
    };
    for (const auto& c : cases) {
        int failures = 0;
        std::string want;
        std::string got;
        each_code(c.positions, [&](std::string_view code) {
            for (bool last : {true, false}) {
                // Caps the reports at five per case; the enumeration runs on, but each further
                // code returns at once.
                if (failures >= 5) {
                    return;
                }
                // Starting from "x" checks that the decoder appends: one that cleared out or wrote
                // from its start would differ from the reference.
                want.assign("x");
                got.assign("x");
                const size_t want_used = reference.decode(code, last, want);
                const size_t got_used = decoder->decode(code, last, got);
                if (want != got || want_used != got_used) {
                    ++failures;
                    ADD_FAILURE() << c.what << ": " << hex(code) << (last ? "(last)" : "(more)")
                                  << " gives " << hex(got) << "using " << got_used << ", not "
                                  << hex(want) << "using " << want_used;
                }
            }
        });
    }
}

TEST(Gb18030Decoder, AStreamFedInPiecesGivesTheTextOfTheSteps) {
    StepsDecoder reference;
    ASSERT_TRUE(reference.ok());
    auto decoder = Gb18030Decoder::create();
    ASSERT_TRUE(decoder.has_value());

    // Long ASCII runs, two-byte and four-byte characters, refused and cut codes, in an
    // order a fixed generator picks, so that the characters fall across every place of
    // the 16-byte steps and of the pieces.
    const std::vector<std::string> tokens = {"the quick brown fox jumps over ",
                                             "data",
                                             " ",
                                             "\n",
                                             "\r\n",
                                             "\xB1\xA8\xB8\xE6",  // two two-byte characters
                                             "\x81\x40",
                                             "\xFE\xFE",
                                             "\xA1\xA1",
                                             "\x81\x30\x81\x30",
                                             "\x84\x31\xA4\x39",  // four-byte, in the BMP
                                             "\x90\x30\x81\x30",
                                             "\xE3\x32\x9A\x35",  // four-byte, supplementary
                                             "\x80",
                                             "\xFF",
                                             "\x81",
                                             "\x81\x30",
                                             "\x81\x30\x81",
                                             "\xE3\x32\x9A\x36",
                                             "\x85\x30\x81\x30",
                                             "\x81\x7F",
                                             "\x81\x30\x20\x30"};
    // The fixed seed makes the stream and the piece sizes the same in each run. The shift keeps
    // the upper 31 bits, as the low bits of such a generator repeat with short periods.
    uint64_t seed = 7;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 33;
    };
    std::string stream;
    while (stream.size() < 200000) {
        stream += tokens[next() % tokens.size()];
    }

    std::string whole_want;
    std::string whole_got;
    reference.decode(stream, true, whole_want);
    decoder->decode(stream, true, whole_got);
    EXPECT_EQ(whole_got, whole_want);

    // As the searcher reads: each piece after the bytes left uncut from the one before.
    for (size_t step : {1, 2, 3, 5, 17, 31, 4096}) {
        std::string want_text;
        std::string got_text;
        std::string pending;
        size_t at = 0;
        int failures = 0;
        while (at < stream.size() && failures < 5) {
            // Pieces run from step to step + 7 bytes, the final one cut to what remains; only that
            // one is decoded as last.
            const size_t n = std::min(step + next() % 8, stream.size() - at);
            pending.append(stream, at, n);
            at += n;
            const bool last = at == stream.size();
            const size_t want_used = reference.decode(pending, last, want_text);
            const size_t got_used = decoder->decode(pending, last, got_text);
            if (want_used != got_used) {
                ++failures;
                ADD_FAILURE() << "pieces of " << step << ": at " << at << " " << got_used
                              << " bytes used, not " << want_used;
            }
            // Both decoders go on from the reference's position, so one wrong count does not throw
            // off every later piece. At most 3 bytes stay behind.
            pending.erase(0, want_used);
        }
        // Compared with the text of the undivided stream, so a held byte that was written too
        // early, or dropped, shows here.
        EXPECT_EQ(got_text, whole_want) << "pieces of " << step;
    }
}

// The errors the steps define, each against its text written out.
TEST(Gb18030Decoder, ErrorsAreOneReplacementWhereTheStepsSaySo) {
    auto decoder = Gb18030Decoder::create();
    ASSERT_TRUE(decoder.has_value());
    // The wanted texts are literals and owe nothing to StepsDecoder or the converter. A hex escape
    // runs on over any hex digits after it, so \x30 and a following 1 must be separate literals.
    const struct {
        const char* what;
        std::string_view in;
        std::string_view want;
    } cases[] = {
        {"byte 80 alone is the euro sign", "a\x80z", "a\u20ACz"},
        {"a well-formed four-byte code that maps to nothing",
         "\x84\x31\xA5\x30"
         "1",
         "\uFFFD"
         "1"},
        {"one past the last supplementary code", "\xE3\x32\x9A\x36", "\uFFFD"},
        {"a lead byte and a trail that is not ASCII", "\x81\xFFx", "\uFFFDx"},
        {"a lead byte and byte 7F, which is read again", "\x81\x7F", "\uFFFD\x7F"},
        {"a lead byte and an ASCII byte, which is read again", "\x81 b", "\uFFFD b"},
        {"a third byte that is no lead: the digit is read again", "\x81\x30 ",
         "\uFFFD"
         "0 "},
        {"a fourth byte that is no digit", "\x81\x30\x81\x20",
         "\uFFFD"
         "0\uFFFD "},
        {"a lead byte cut by the end", "ab\x81", "ab\uFFFD"},
        {"two bytes of a four-byte code cut by the end", "ab\x81\x30", "ab\uFFFD"},
        {"three bytes of a four-byte code cut by the end", "\x81\x30\x81", "\uFFFD"},
    };
    for (const auto& c : cases) {
        std::string got;
        // With last set the whole input must be used up, even where bytes are put back and read
        // again.
        EXPECT_EQ(decoder->decode(c.in, true, got), c.in.size()) << c.what;
        EXPECT_EQ(got, c.want) << c.what;
    }
}

}  // namespace
}  // namespace doz::search
