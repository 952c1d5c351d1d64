// The table-driven GB18030 decoder against the system converter it replaced, driven as
// that decoder was (one replacement per refused byte, a cut character left for later):
// every code of one, two and four bytes, cut codes, and streams fed in pieces.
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

// The decoding the search did through the converter, kept here as the reference.
class ConverterDecoder {
  public:
    ConverterDecoder() : cd_(iconv_open("UTF-8", "GB18030")) {}
    ~ConverterDecoder() {
        if (ok()) {
            iconv_close(cd_);
        }
    }
    ConverterDecoder(const ConverterDecoder&) = delete;
    ConverterDecoder& operator=(const ConverterDecoder&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    size_t decode(std::string_view in, bool last, std::string& out) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        size_t src_left = in.size();
        while (src_left > 0) {
            const size_t old = out.size();
            out.resize(old + src_left * 4 + 8);
            char* dst = out.data() + old;
            size_t dst_left = out.size() - old;
            const size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
            out.resize(out.size() - dst_left);
            if (rc != static_cast<size_t>(-1)) {
                break;
            }
            if (errno == EINVAL && !last) {
                break;
            }
            out.append("\xEF\xBF\xBD");
            ++src;
            --src_left;
        }
        return in.size() - src_left;
    }

  private:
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
    std::string code(positions.size(), '\0');
    std::function<void(size_t)> fill = [&](size_t at) {
        if (at == positions.size()) {
            visit(code);
            return;
        }
        for (const auto& [lo, hi] : positions[at]) {
            for (unsigned b = lo; b <= hi; ++b) {
                code[at] = static_cast<char>(b);
                fill(at + 1);
            }
        }
    };
    fill(0);
}

TEST(Gb18030Decoder, GivesTheConvertersTextForEveryCodeWholeAndCut) {
    ConverterDecoder reference;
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
                if (failures >= 5) {
                    return;
                }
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

TEST(Gb18030Decoder, AStreamFedInPiecesGivesTheConvertersText) {
    ConverterDecoder reference;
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
            pending.erase(0, want_used);
        }
        EXPECT_EQ(got_text, whole_want) << "pieces of " << step;
    }
}

}  // namespace
}  // namespace doz::search
