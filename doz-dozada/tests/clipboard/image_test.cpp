/*
 * Feeds image bytes built in memory to the decoders, the encoder and the scaler, and compares the
 * pixels that come out. dib() lays out a bitmap header by hand, png_of() goes through encode_png,
 * and png_bomb() writes the PNG chunks itself, so a huge picture can be made from one reused row.
 * Expected pixels are spelled out, taken from the source image, or read by stb_image from the same
 * bytes. The side and pixel limits are tested with both a refused size and an accepted one, so a
 * limit that moves by one shows up.
 */
#include "clipboard/image.hpp"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <zlib.h>

#include <cstring>

namespace doz::dozada {
namespace {

// A BITMAPINFOHEADER followed by the given pixel bytes.
std::string dib(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                const std::string& pixels, uint32_t header_size = 40) {
    // header_size sets both the real length of the header and the size field at offset 0. The zero
    // fill supplies every field not written below, so it must reach at least offset 20. put32
    // copies host byte order, which matches the format on a little-endian machine.
    std::string h(header_size, '\0');
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&h[at], &v, 4); };
    put32(0, header_size);
    put32(4, static_cast<uint32_t>(width));
    // The cast keeps the bits of a negative height: -1 is stored as 0xFFFFFFFF, which marks the
    // rows as top-down.
    put32(8, static_cast<uint32_t>(height));
    // Low byte of the 16-bit plane count, which is 1; its high byte stays zero from the fill.
    h[12] = 1;
    std::memcpy(&h[14], &bits, 2);
    put32(16, compression);
    return h + pixels;
}

// A row of 3 pixels takes 9 bytes and is padded to the next multiple of 4, 12. A decoder that
// ignored the padding would read "PAD" as the start of the second row.
TEST(DibDecode, BottomUp24BitWithRowPadding) {
    // Source rows bottom-up: row 0 is the image's last row. Each row: 3 BGR pixels + 3 pad.
    std::string bottom = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9) + "PAD";
    std::string top = std::string("\x11\x12\x13\x14\x15\x16\x17\x18\x19", 9) + "PAD";
    auto img = decode_dib(dib(3, 2, 24, 0, bottom + top));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 3u);
    EXPECT_EQ(img->height, 2u);
    // Top row first, with blue and red swapped: the stored bytes 11 12 13 come out as 13 12 11,
    // followed by alpha 255.
    std::vector<uint8_t> want = {0x13, 0x12, 0x11, 255, 0x16, 0x15, 0x14, 255,
                                 0x19, 0x18, 0x17, 255, 0x03, 0x02, 0x01, 255,
                                 0x06, 0x05, 0x04, 255, 0x09, 0x08, 0x07, 255};
    EXPECT_EQ(img->rgba, want);
}

TEST(DibDecode, TopDown32BitAlpha) {
    // Fourth bytes all zero: opaque. One non-zero fourth byte: the stored bytes are alpha.
    std::string zero_alpha("\x01\x02\x03\x00\x04\x05\x06\x00", 8);
    auto opaque = decode_dib(dib(2, -1, 32, 0, zero_alpha));
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->rgba, (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));

    // The explicit length keeps the zero at offset 3, where a C string would end. The 0x80 in the
    // second pixel makes the first pixel's zero count too, so that pixel is fully transparent here
    // and not opaque as above.
    std::string one_alpha("\x01\x02\x03\x00\x04\x05\x06\x80", 8);
    auto mixed = decode_dib(dib(2, -1, 32, 0, one_alpha));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->rgba, (std::vector<uint8_t>{3, 2, 1, 0, 6, 5, 4, 0x80}));
}

// With a 124-byte header the pixels begin at offset 124. Reading from offset 40 would hit the zero
// fill and give black instead of 0c 0b 0a.
TEST(DibDecode, LargerHeaderSkipsToPixels) {
    auto img = decode_dib(dib(1, 1, 24, 0, std::string("\x0a\x0b\x0c\x00", 4), 124));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->rgba, (std::vector<uint8_t>{0x0c, 0x0b, 0x0a, 255}));
}

TEST(DibDecode, RefusesWhatTheRulesRefuse) {
    std::string row24(12, '\x7f');  // 3 pixels, stride 12
    // Each case changes one thing in an otherwise plain bitmap. INT32_MIN has no positive
    // counterpart, so a plain negation of the height would overflow. 0x27 turns the stored header
    // size into 39, one below the minimum, and 0xffffffff would wrap round if a 32-bit sum added
    // anything to it.
    struct Case {
        const char* what;
        std::string data;
    } cases[] = {
        {"bit fields", dib(3, 1, 32, 3, std::string(12, '\0'))},
        {"16-bit", dib(3, 1, 16, 0, std::string(8, '\0'))},
        {"palette", dib(3, 1, 8, 0, std::string(4, '\0'))},
        {"width 0", dib(0, 1, 24, 0, row24)},
        {"width 16385", dib(16385, 1, 24, 0, row24)},
        {"height 0", dib(3, 0, 24, 0, row24)},
        {"height 16385 down", dib(3, -16385, 24, 0, row24)},
        {"height INT32_MIN", dib(3, INT32_MIN, 24, 0, row24)},
        {"one byte short", dib(3, 1, 24, 0, row24.substr(1))},
        {"header size below 40", dib(3, 1, 24, 0, row24, 40).replace(0, 1, "\x27")},
        {"header size past the data", dib(3, 1, 24, 0, row24).replace(0, 4, "\xff\xff\xff\xff")},
        {"shorter than a header", std::string(39, '\0')},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(decode_dib(c.data)) << c.what;
}

// The size is not limited here: the 16385-wide case below relies on encode_png accepting a side
// that the decoder refuses.
std::string png_of(uint32_t w, uint32_t h, uint8_t fill) {
    RgbaImage img{std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, fill), w, h};
    return *encode_png(img);
}

TEST(ImageFileDecode, PngRoundTripJpegAndRefusals) {
    // All twelve bytes differ and no alpha is 255, so swapped channels or a lost alpha would break
    // the comparison.
    RgbaImage img{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 3, 1};
    auto png = encode_png(img);
    ASSERT_TRUE(png);
    EXPECT_EQ(decode_image_file(*png), img);

    std::string jpeg;
    std::vector<uint8_t> grey(8 * 8 * 3, 128);
    // stb hands over the file in pieces, so the callback must append to the string and not assign
    // it.
    stbi_write_jpg_to_func(
        [](void* c, void* d, int n) {
            static_cast<std::string*>(c)->append(static_cast<char*>(d), n);
        },
        &jpeg, 8, 8, 3, grey.data(), 90);
    // JPEG is lossy, so only the size and the alpha are checked, not the grey value.
    auto decoded = decode_image_file(jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 8u);
    EXPECT_EQ(decoded->rgba[3], 255);  // no alpha in the file: opaque

    EXPECT_FALSE(decode_image_file("GIF89a......"));
    EXPECT_FALSE(decode_image_file("plain text"));
    // The PNG signature and IHDR chunk take 33 bytes, so 40 bytes leave the header whole and cut
    // the file inside the next chunk.
    EXPECT_FALSE(decode_image_file(png->substr(0, 40)));  // truncated
    // A side beyond the limit is refused from the header, before decoding.
    EXPECT_FALSE(decode_image_file(png_of(16385, 1, 0)));
    EXPECT_TRUE(decode_image_file(png_of(16384, 1, 0)));
}

// A grey PNG of width x height zero pixels: tiny on disk, huge once decoded.
std::string png_bomb(uint32_t width, uint32_t height) {
    // PNG integers are big-endian. The shift counter is signed so that it can pass zero and end
    // the loop at -8.
    auto be32 = [](std::string& out, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(static_cast<char>(v >> s));
    };
    // The length field counts the data alone, while the checksum covers the four type letters and
    // the data; hence the joined body.
    auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        be32(out, static_cast<uint32_t>(data.size()));
        std::string body = std::string(type, 4) + data;
        out += body;
        be32(out, static_cast<uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    };
    std::string ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
    z_stream z{};
    deflateInit(&z, 1);
    // One filter byte, 0 for no filter, then one zero byte for each grey pixel. The same row is
    // fed to the compressor for every line.
    std::string row(width + 1, '\0'), idat;
    char buf[65536];
    // Runs height + 1 times: passes 0 to height - 1 feed one row each, and the last feeds nothing
    // and finishes the stream.
    for (uint32_t r = 0; r <= height; ++r) {
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = r < height ? static_cast<uInt>(row.size()) : 0;
        // A completely filled buffer may mean that more output is pending, so deflate is called
        // again. Once space is left over, the row has been consumed and next_in may be reset.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, r < height ? Z_NO_FLUSH : Z_FINISH);
            idat.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", idat);
    chunk(png, "IEND", "");
    return png;
}

// The limit is 67,108,864 pixels. 16384 x 4097 exceeds it by one row of 16384 and 8193 x 8192 by
// one column of 8192, while every side is allowed on its own.
TEST(ImageFileDecode, PixelBombsAreRefusedFromTheHeader) {
    // Within 16384 a side, but 16384 x 4097 and 8193 x 8192 are past 64 megapixels.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{16384, 4097}, {8193, 8192}}) {
        std::string bomb = png_bomb(w, h);
        EXPECT_LT(bomb.size(), 1u << 20);
        EXPECT_FALSE(decode_image_file(bomb)) << w << "x" << h;
    }
    // Shows that the hand-built PNG is well formed, so the refusals above come from the size and
    // not from a broken file.
    EXPECT_TRUE(decode_image_file(png_bomb(2048, 2048)));
}

// Every channel layout a PNG writer produces, with pixels varied enough that the writer
// picks each row filter somewhere, decodes as the reference decoder reads it.
TEST(ImageFileDecode, RowDecoderMatchesTheReferenceForEveryLayoutAndFilter) {
    const int w = 37, h = 29;
    for (int comp = 1; comp <= 4; ++comp) {
        std::vector<uint8_t> px(size_t(w) * h * comp);
        // Rows cycle through three patterns: a horizontal ramp, a scrambled mix and a constant
        // value. Bytes wrap at 256.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * comp; ++x)
                px[size_t(y) * w * comp + x] = uint8_t(y % 3 == 0   ? x * 7
                                                       : y % 3 == 1 ? (x * x + y) ^ (y * 13)
                                                                    : y * 5);
        std::string png;
        stbi_write_png_to_func(
            [](void* c, void* d, int n) {
                static_cast<std::string*>(c)->append(static_cast<char*>(d), n);
            },
            &png, w, h, comp, px.data(), w * comp);
        // Asking for 4 channels makes stb expand grey, grey with alpha and RGB to RGBA, the layout
        // that decode_image_file returns.
        int rw = 0, rh = 0, rc = 0;
        stbi_uc* ref = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                             int(png.size()), &rw, &rh, &rc, 4);
        ASSERT_TRUE(ref);
        std::vector<uint8_t> want(ref, ref + size_t(w) * h * 4);
        stbi_image_free(ref);
        auto got = decode_image_file(png);
        ASSERT_TRUE(got) << comp;
        EXPECT_EQ(std::vector<uint8_t>(got->rgba.begin(), got->rgba.end()), want) << comp;
        auto fitted = decode_image_fitted(png, 160);
        ASSERT_TRUE(fitted);
        EXPECT_EQ(*fitted, *got) << "an image within the box comes back whole";
    }
}

TEST(ImageFit, FittedDecodeAveragesBlocksAndRefusesBombs) {
    // 3000 x 2000: left half black, right half white, bottom row red.
    const uint32_t w = 3000, h = 2000;
    RgbaImage img{PixelBuffer(size_t(w) * h * 4), w, h};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.rgba.data() + (size_t(y) * w + x) * 4;
            const uint8_t v = x < w / 2 ? 0 : 255;
            p[0] = v, p[1] = v, p[2] = v, p[3] = 255;
        }
    auto thumb = decode_image_fitted(*encode_png(img), 160);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 160u);
    // 2000 * 160 / 3000 is 106.67, rounded to 107.
    EXPECT_EQ(thumb->height, 107u);
    auto at = [&](uint32_t x, uint32_t y) { return thumb->rgba[(size_t(y) * 160 + x) * 4]; };
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(at(159, 106), 255);
    // Each thumbnail column spans 18.75 source columns. Column 79 covers 1481.25 to 1500 and
    // column 80 starts at exactly 1500, so the edge between the halves falls between them and
    // neither blends.
    EXPECT_EQ(at(79, 50), 0);
    EXPECT_EQ(at(80, 50), 255);
    EXPECT_EQ(thumb->rgba[3], 255);

    // The pixel limit applies to the source, however small the requested result is.
    EXPECT_FALSE(decode_image_fitted(png_bomb(8193, 8192), 160));
    auto zeros = decode_image_fitted(png_bomb(8192, 8192), 160);
    ASSERT_TRUE(zeros) << "64 megapixels are within the limit";
    EXPECT_EQ(zeros->width, 160u);
    EXPECT_EQ(zeros->rgba[0], 0);
    EXPECT_EQ(zeros->rgba[3], 255);
}

TEST(ImageFit, ScalesLargeSidesKeepingAspect) {
    RgbaImage wide{std::vector<uint8_t>(1024 * 512 * 4, 200), 1024, 512};
    auto fitted = fit_within(wide, 256);
    EXPECT_EQ(fitted.width, 256u);
    EXPECT_EQ(fitted.height, 128u);
    EXPECT_EQ(fitted.rgba.size(), 256u * 128 * 4);
    EXPECT_EQ(fitted.rgba[0], 200);

    // 1 * 256 / 1000 is 0.256, which would round to a height of 0.
    RgbaImage thin{std::vector<uint8_t>(1000 * 1 * 4, 9), 1000, 1};
    EXPECT_EQ(fit_within(thin, 256).height, 1u);  // never below 1

    // An image already inside the box is neither enlarged nor altered.
    RgbaImage small{std::vector<uint8_t>(4 * 4 * 4, 1), 4, 4};
    EXPECT_EQ(fit_within(small, 256), small);
}

}  // namespace
}  // namespace doz::dozada
