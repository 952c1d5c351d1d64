/*
 * Checks which clip is taken from a clipboard that offers several formats, and when none is taken.
 * Each test fills a fake clipboard with bytes per format and passes it through capture, which
 * calls capture_from with the two switches. PNG comes first when images are allowed, then text,
 * then bitmap, and a format that cannot be used gives way to the next. Before that, a secret hint
 * or a history flag can refuse the whole clipboard.
 */
#include "clipboard/capture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

namespace doz::dozada {
namespace {

using win::ClipFormat;

// A clipboard state: what the owner offers, and what each read returns. A format can be
// listed without data (the read fails) or readable without being listed.
struct FakeClipboard : win::ClipboardReader {
    std::map<ClipFormat, std::string> data;
    // Formats that can be read but are not offered: has denies them while read still returns their
    // data.
    std::set<ClipFormat> unlisted;
    std::vector<ClipFormat> reads;
    bool has(ClipFormat f) override { return data.contains(f) && !unlisted.contains(f); }
    std::optional<std::string> read(ClipFormat f) override {
        reads.push_back(f);
        auto it = data.find(f);
        if (it == data.end())
            return std::nullopt;
        return it->second;
    }
};

// A real encoded image of one pixel. Its alpha of 6 sets it apart from the bitmap's pixel, which
// comes out opaque, so a test can tell which format won.
std::string png_bytes() {
    return *encode_png(RgbaImage{{9, 8, 7, 6}, 1, 1});
}

// The smallest bitmap: a 40-byte header with its size at offset 0, width 1 at 4, height 1 at 8 and
// 24 bits per pixel at 14. The pixel is stored blue, green, red, and one byte pads the row to
// four. Bytes 1, 2, 3 therefore decode to red 3, green 2, blue 1.
std::string dib_1x1() {
    std::string h(40, '\0');
    uint32_t v = 40;
    std::memcpy(&h[0], &v, 4);
    v = 1;
    std::memcpy(&h[4], &v, 4);
    std::memcpy(&h[8], &v, 4);
    h[14] = 24;
    return h + std::string("\x01\x02\x03\x00", 4);
}

std::optional<CapturedClip> capture(FakeClipboard& c, bool images = true, bool skip = true) {
    // The switches are passed as a function, so capture_from asks for them itself.
    return capture_from(c, [&] { return CaptureSwitches{images, skip}; });
}

TEST(CaptureOrder, FirstFormatThatYieldsWins) {
    const std::string png = png_bytes();
    const RgbaImage png_img{{9, 8, 7, 6}, 1, 1};
    const RgbaImage dib_img{{3, 2, 1, 255}, 1, 1};
    struct Case {
        const char* what;
        std::map<ClipFormat, std::string> data;
        bool images;
        // Empty means that nothing is captured. That differs from an empty ClipText: a lone NUL
        // still counts as text and gives one, while text of no bytes counts as absent and lets the
        // bitmap win.
        std::optional<CapturedClip> want;
    } cases[] = {
        {"png and text, images on",
         {{ClipFormat::png, png}, {ClipFormat::text, "t"}},
         true,
         CapturedClip(png_img)},
        {"png and text, images off",
         {{ClipFormat::png, png}, {ClipFormat::text, "t"}},
         false,
         CapturedClip(ClipText{"t"})},
        {"png format holding garbage",
         {{ClipFormat::png, "nope"}, {ClipFormat::text, "t"}},
         true,
         CapturedClip(ClipText{"t"})},
        {"text that is only a NUL",
         {{ClipFormat::text, std::string(1, '\0')}},
         true,
         CapturedClip(ClipText{""})},
        {"text cut at its first NUL, bad bytes replaced",
         {{ClipFormat::text, std::string("a\xff"
                                         "b\0c",
                                         5)}},
         true,
         CapturedClip(ClipText{"a\xEF\xBF\xBD"
                               "b"})},
        {"bitmap when there is no text",
         {{ClipFormat::bitmap, dib_1x1()}},
         true,
         CapturedClip(dib_img)},
        {"bitmap with images off", {{ClipFormat::bitmap, dib_1x1()}}, false, std::nullopt},
        {"bitmap that fails its rules", {{ClipFormat::bitmap, "short"}}, true, std::nullopt},
        {"empty text reads as no text",
         {{ClipFormat::text, ""}, {ClipFormat::bitmap, dib_1x1()}},
         true,
         CapturedClip(dib_img)},
        {"nothing at all", {}, true, std::nullopt},
    };
    for (auto& c : cases) {
        FakeClipboard fake;
        fake.data = c.data;
        EXPECT_EQ(capture(fake, c.images), c.want) << c.what;
    }
}

// Text is tried even when the owner does not list it; relying on has would lose this clip.
TEST(CaptureOrder, TextIsReadWithoutAvailabilityTest) {
    FakeClipboard fake;
    fake.data[ClipFormat::text] = "unlisted text";
    fake.unlisted.insert(ClipFormat::text);
    EXPECT_EQ(capture(fake), CapturedClip(ClipText{"unlisted text"}));
}

// Only a readable flag can opt out. Four zero bytes or fewer than four bytes keep the clip out of
// the history, while a value of 1 or a failed read lets it through.
TEST(CaptureOptOut, HistoryFlagDecides) {
    struct Case {
        const char* what;
        std::optional<std::string> flag;  // nullopt: listed but unreadable
        bool captured;
    } cases[] = {
        {"flag 0", std::string("\0\0\0\0", 4), false},
        {"shorter than 4 bytes", std::string("\1\0", 2), false},
        {"flag 1", std::string("\1\0\0\0", 4), true},
        {"unreadable flag", std::nullopt, true},
    };
    for (auto& c : cases) {
        FakeClipboard fake;
        fake.data[ClipFormat::text] = "x";
        // An unreadable flag gets an entry too, so that has still lists the format; the derived
        // fake below makes the read fail.
        fake.data[ClipFormat::opt_out] = c.flag.value_or("");
        if (!c.flag) {
            // Listed, but the read finds nothing.
            struct Unreadable : FakeClipboard {
                std::optional<std::string> read(ClipFormat f) override {
                    if (f == ClipFormat::opt_out)
                        return std::nullopt;
                    return FakeClipboard::read(f);
                }
            } u;
            u.data = fake.data;
            EXPECT_EQ(capture(u).has_value(), c.captured) << c.what;
            // The plain fake would return an empty string, which is shorter than four bytes and
            // would count as opting out.
            continue;
        }
        EXPECT_EQ(capture(fake).has_value(), c.captured) << c.what;
    }
}

TEST(CapturePasswordHint, SecretsAreSkippedWhateverTheSwitchSays) {
    FakeClipboard fake;
    fake.data[ClipFormat::text] = "hunter2";
    fake.data[ClipFormat::secret_hint] = "secret";
    EXPECT_FALSE(capture(fake, true, true));
    // The last argument turns the skip switch off, and a clip marked secret is still refused.
    EXPECT_FALSE(capture(fake, true, false));
    // The text is still on offer beside the image, so only the hint can explain that nothing is
    // captured.
    fake.data[ClipFormat::png] = std::string("\x89PNG\r\n\x1a\n", 8);
    EXPECT_FALSE(capture(fake, true, false)) << "an image marked secret";

    // The value of the hint decides, not its presence. The PNG is just the eight signature bytes
    // and cannot be decoded, so the text is taken.
    fake.data[ClipFormat::secret_hint] = "public";
    EXPECT_EQ(capture(fake, true, true), CapturedClip(ClipText{"hunter2"}));
}

}  // namespace
}  // namespace doz::dozada
