/*
 * Converts clipboard and stored image bytes to RGBA pixels, shrinks them and writes them back as
 * PNG. PNG input goes first to a row-by-row decoder that drives two callbacks: one takes the size
 * and prepares the output, the other receives each finished row. Kinds of PNG it does not handle,
 * and JPEG, go to stb, while raw bitmaps have their own parser. Each decoder checks the size
 * limits from the header before it allocates pixels. The functions share no state, so a call
 * depends on its arguments alone.
 */
#include "clipboard/image.hpp"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

namespace doz::dozada {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view kJpegSignature("\xFF\xD8\xFF", 3);
constexpr uint64_t kDibHeaderBytes = 40;

// The caller must have checked that at + 3 lies inside the bytes. The cast through uint8_t keeps a
// byte of 0x80 or more from being sign-extended over the higher bytes.
uint32_t le_u32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

uint16_t le_u16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1])
                                                                   << 8);
}

uint32_t be_u32(std::string_view b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3]));
}

// The product is taken in 64 bits, so two large 32-bit sides cannot wrap round to a small pixel
// count.
bool within_caps(uint64_t w, uint64_t h) {
    return w >= 1 && h >= 1 && w <= kMaxImageSide && h <= kMaxImageSide && w * h <= kMaxImagePixels;
}

// `unsupported` lets the caller try another decoder on the same bytes; `failed` ends the attempt.
enum class RowDecode { done, unsupported, failed };

// Picks whichever of left (a), above (b) and upper left (c) is nearest to a + b - c, with ties
// going to a, then b. For a=10, b=20, c=15 the estimate is 15 and the distances are 5, 5 and 0, so
// c is returned. The arithmetic is in int because the estimate can be negative or exceed 255.
uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = int(a) + int(b) - int(c);
    const int pa = std::abs(p - int(a)), pb = std::abs(p - int(b)), pc = std::abs(p - int(c));
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Streams a non-interlaced 8-bit PNG (grey, grey+alpha, RGB, RGBA, no transparency key)
// through zlib one row at a time: `start` gets the size (and may refuse it), `row` each
// RGBA row top to bottom. Only two rows of the image are held, so a thumbnail of a huge
// screenshot costs its compressed bytes and little more. Other kinds are `unsupported`,
// for the whole-image decoder to take.
RowDecode decode_png_rows(std::string_view bytes,
                          const std::function<bool(uint32_t w, uint32_t h)>& start,
                          const std::function<void(uint32_t y, const uint8_t* rgba)>& row) {
    // 33 bytes are the signature (8) plus a whole IHDR chunk (4 length, 4 type, 13 data, 4
    // checksum), so the fixed offsets read below are all in range.
    if (!bytes.starts_with(kPngSignature) || bytes.size() < 33 || bytes.substr(12, 4) != "IHDR" ||
        be_u32(bytes, 8) != 13)
        return RowDecode::failed;
    const uint32_t w = be_u32(bytes, 16), h = be_u32(bytes, 20);
    const uint8_t depth = uint8_t(bytes[24]), color = uint8_t(bytes[25]);
    const uint8_t interlace = uint8_t(bytes[28]);
    if (!within_caps(w, h))
        return RowDecode::failed;
    // Zero marks a colour type that is not handled here, such as palette images.
    const int channels = color == 0 ? 1 : color == 2 ? 3 : color == 4 ? 2 : color == 6 ? 4 : 0;
    if (depth != 8 || channels == 0 || interlace != 0 || bytes[26] != 0 || bytes[27] != 0)
        return RowDecode::unsupported;
    // A transparency key changes pixels; the whole-image decoder applies it.
    for (size_t at = 8; at + 8 <= bytes.size();) {
        const uint32_t len = be_u32(bytes, at);
        const std::string_view type = bytes.substr(at + 4, 4);
        if (type == "tRNS")
            return RowDecode::unsupported;
        // A transparency key has to come before the image data, so the search can end at the first
        // IDAT. A chunk that runs past the end also stops it; the decoding loop below judges that
        // case.
        if (type == "IDAT" || uint64_t(at) + 12 + len > bytes.size())
            break;
        // 12 is the chunk's length, type and checksum fields, which its length does not count.
        at += 12 + size_t(len);
    }
    // Called only after every `unsupported` exit, so a caller that falls back to another decoder
    // has not had its output touched.
    if (!start(w, h))
        return RowDecode::failed;

    const size_t bpp = size_t(channels);
    const size_t stride = size_t(w) * bpp;
    // Each row buffer has one extra leading byte for the row's filter type. `prev` starts as zeros
    // because the first row's filters must see an all-zero row above it.
    std::vector<uint8_t> cur(stride + 1), prev(stride + 1, 0), rgba(size_t(w) * 4);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return RowDecode::failed;
    // Frees zlib's state on every return below, including the early failures.
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&zs};
    uint32_t y = 0;
    size_t filled = 0;
    bool stream_end = false;
    // Undoes the row's filter in place, expands the row to RGBA and hands it on. The filters need
    // the reconstructed bytes of the row above, not its RGBA form, which is why the raw rows are
    // what gets swapped at the end.
    auto emit_row = [&]() -> bool {
        uint8_t* r = cur.data() + 1;
        const uint8_t* up = prev.data() + 1;
        switch (cur[0]) {
            case 0:
                break;
            case 1:
                // Going left to right matters: r[i - bpp] must already be reconstructed when it is
                // added. The first pixel has no left neighbour and stays as it is.
                for (size_t i = bpp; i < stride; ++i)
                    r[i] = uint8_t(r[i] + r[i - bpp]);
                break;
            case 2:
                for (size_t i = 0; i < stride; ++i)
                    r[i] = uint8_t(r[i] + up[i]);
                break;
            case 3:
                // The sum is formed in int before halving, so it does not wrap: 200 and 100 give
                // 150, where an 8-bit sum would give 22.
                for (size_t i = 0; i < stride; ++i)
                    r[i] = uint8_t(r[i] + ((i >= bpp ? r[i - bpp] : 0) + up[i]) / 2);
                break;
            case 4:
                for (size_t i = 0; i < stride; ++i)
                    r[i] = uint8_t(
                        r[i] + paeth(i >= bpp ? r[i - bpp] : 0, up[i], i >= bpp ? up[i - bpp] : 0));
                break;
            default:
                return false;
        }
        for (size_t x = 0; x < w; ++x) {
            const uint8_t* p = r + x * bpp;
            uint8_t* o = rgba.data() + x * 4;
            switch (channels) {
                case 1:
                    o[0] = o[1] = o[2] = p[0], o[3] = 255;
                    break;
                case 2:
                    o[0] = o[1] = o[2] = p[0], o[3] = p[1];
                    break;
                case 3:
                    o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = 255;
                    break;
                default:
                    std::memcpy(o, p, 4);
            }
        }
        row(y, rgba.data());
        // The finished row becomes the row above. The older buffer now in `cur` is stale, but it
        // is refilled completely before the next call.
        std::swap(cur, prev);
        return true;
    };
    // Walks the chunks again from the start. All IDAT chunks carry one continuous zlib stream, so
    // `zs` and `filled` live across them and a row may begin in one chunk and end in another.
    for (size_t at = 8; at + 12 <= bytes.size() && y < h && !stream_end;) {
        const uint32_t len = be_u32(bytes, at);
        if (uint64_t(at) + 12 + len > bytes.size())
            return RowDecode::failed;
        const std::string_view type = bytes.substr(at + 4, 4);
        if (type == "IEND")
            break;
        if (type == "IDAT") {
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at + 8));
            zs.avail_in = len;
            while (zs.avail_in > 0 && y < h) {
                // Output space is limited to what the current row still lacks, so inflate stops
                // exactly at a row's end and the row can be emitted before more is unpacked.
                zs.next_out = cur.data() + filled;
                zs.avail_out = uInt(cur.size() - filled);
                const int rc = inflate(&zs, Z_NO_FLUSH);
                if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                    return RowDecode::failed;
                filled = cur.size() - zs.avail_out;
                if (filled == cur.size()) {
                    if (!emit_row())
                        return RowDecode::failed;
                    ++y;
                    filled = 0;
                }
                if (rc == Z_STREAM_END) {
                    stream_end = true;
                    break;
                }
                // No progress with room left in the row means that zlib needs more input, so move
                // on to the next chunk.
                if (rc == Z_BUF_ERROR && zs.avail_out > 0)
                    break;
            }
        }
        at += 12 + size_t(len);
    }
    // A stream that ends early fails even though some rows were already delivered; callers must
    // then discard their partial output.
    return y == h ? RowDecode::done : RowDecode::failed;
}

std::pair<uint32_t, uint32_t> fitted_size(uint32_t w, uint32_t h, uint32_t max_side) {
    // The tighter side decides, which keeps the proportions: 4000x3000 into 200 gives min(0.05,
    // 0.067), so 200x150. The factor would enlarge a smaller image, so callers ask only when a
    // side exceeds max_side.
    const double factor =
        std::min(static_cast<double>(max_side) / w, static_cast<double>(max_side) / h);
    auto side = [&](uint32_t old) {
        // A very thin image would round to nothing: 1000x2 into 100 gives a height of 0.2, which
        // is raised to 1.
        return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(old * factor)));
    };
    return {side(w), side(h)};
}

std::optional<RgbaImage> decode_with_stb(std::string_view bytes) {
    // stb takes the length as an int, so longer input is refused before the cast.
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    int len = static_cast<int>(bytes.size());
    int w = 0, h = 0, comp = 0;
    // The header alone tells the size; refuse oversized images before decoding them.
    if (!stbi_info_from_memory(data, len, &w, &h, &comp))
        return std::nullopt;
    if (w < 1 || h < 1 || static_cast<uint32_t>(w) > kMaxImageSide ||
        static_cast<uint32_t>(h) > kMaxImageSide ||
        static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxImagePixels)
        return std::nullopt;
    int dw = 0, dh = 0;
    // The decoder's own buffer becomes the image's: one copy of the pixels.
    PixelBuffer pixels = PixelBuffer::adopt(stbi_load_from_memory(data, len, &dw, &dh, &comp, 4),
                                            static_cast<size_t>(w) * h * 4);
    // The buffer's length was computed from the header's size, so a decode that reports another
    // size is refused.
    if (pixels.empty() || dw != w || dh != h)
        return std::nullopt;
    RgbaImage out;
    out.rgba = std::move(pixels);
    out.width = static_cast<uint32_t>(w);
    out.height = static_cast<uint32_t>(h);
    return out;
}

}  // namespace

std::optional<RgbaImage> decode_image_file(std::string_view bytes) {
    // Only PNG and JPEG get through, though stb could recognise other formats.
    if (!bytes.starts_with(kPngSignature) && !bytes.starts_with(kJpegSignature))
        return std::nullopt;
    if (bytes.starts_with(kPngSignature)) {
        // Rows straight into the one output buffer: a plain decoder would hold the inflated
        // stream beside it, twice the memory of a large image.
        RgbaImage out;
        const RowDecode rc = decode_png_rows(
            bytes,
            [&](uint32_t w, uint32_t h) {
                out.width = w;
                out.height = h;
                out.rgba = PixelBuffer::adopt(static_cast<uint8_t*>(std::malloc(size_t(w) * h * 4)),
                                              size_t(w) * h * 4);
                // Without a buffer this refuses the image, so the row callback never copies into
                // nothing.
                return !out.rgba.empty();
            },
            [&](uint32_t y, const uint8_t* rgba) {
                std::memcpy(out.rgba.data() + size_t(y) * out.width * 4, rgba,
                            size_t(out.width) * 4);
            });
        if (rc == RowDecode::done)
            return out;
        // Only `unsupported` passes this point and goes on to stb.
        if (rc == RowDecode::failed)
            return std::nullopt;
    }
    return decode_with_stb(bytes);
}

std::optional<RgbaImage> decode_image_fitted(std::string_view bytes, uint32_t max_side) {
    if (!bytes.starts_with(kPngSignature)) {
        std::optional<RgbaImage> whole = decode_image_file(bytes);
        if (!whole)
            return std::nullopt;
        return fit_within(*whole, max_side);
    }
    RgbaImage out;
    // Each output pixel averages the block of source pixels that maps onto it; the sums of
    // one output row are kept while its source rows stream by.
    std::vector<uint64_t> sums;
    // For every source column its output column, and for every output column how many source
    // columns fall into it.
    std::vector<uint32_t> column_of, columns_per;
    uint32_t src_h = 0, band = 0, band_rows = 0;
    bool scaled = false;
    // Writes the averages of the finished output row and clears the sums. Adding half the divisor
    // rounds to nearest: a sum of 10 over 2 columns and 2 rows gives (10 + 2) / 4 = 3. The divisor
    // is never zero, since shrinking gives each output column at least one source column and an
    // empty band returns early.
    auto flush = [&] {
        if (band_rows == 0)
            return;
        uint8_t* o = out.rgba.data() + size_t(band) * out.width * 4;
        for (size_t i = 0; i < sums.size(); ++i)
            o[i] = uint8_t((sums[i] + uint64_t(columns_per[i / 4]) * band_rows / 2) /
                           (uint64_t(columns_per[i / 4]) * band_rows));
        std::fill(sums.begin(), sums.end(), 0);
        band_rows = 0;
    };
    const RowDecode rc = decode_png_rows(
        bytes,
        [&](uint32_t w, uint32_t h) {
            scaled = w > max_side || h > max_side;
            std::tie(out.width, out.height) =
                scaled ? fitted_size(w, h, max_side) : std::pair{w, h};
            src_h = h;
            out.rgba.resize(size_t(out.width) * out.height * 4);
            sums.assign(size_t(out.width) * 4, 0);
            columns_per.assign(out.width, 0);
            column_of.resize(w);
            for (uint32_t x = 0; x < w; ++x) {
                // With w=5 and an output width of 2, columns 0 to 2 map to 0 and columns 3 and 4
                // to 1, so the blocks may differ in size and columns_per holds {3, 2}.
                column_of[x] = uint32_t(uint64_t(x) * out.width / w);
                ++columns_per[column_of[x]];
            }
            return true;
        },
        [&](uint32_t y, const uint8_t* rgba) {
            // An image that already fits is copied row by row; band_rows stays 0, so the final
            // flush does nothing.
            if (!scaled) {
                std::memcpy(out.rgba.data() + size_t(y) * out.width * 4, rgba,
                            size_t(out.width) * 4);
                return;
            }
            const uint32_t oy = uint32_t(uint64_t(y) * out.height / src_h);
            // Rows arrive top to bottom, so `oy` never goes back; once it changes, the previous
            // output row is complete and can be written.
            if (oy != band) {
                flush();
                band = oy;
            }
            for (size_t x = 0; x < column_of.size(); ++x) {
                uint64_t* s = sums.data() + size_t(column_of[x]) * 4;
                const uint8_t* p = rgba + x * 4;
                s[0] += p[0], s[1] += p[1], s[2] += p[2], s[3] += p[3];
            }
            ++band_rows;
        });
    if (rc == RowDecode::done) {
        // No later row follows to trigger the write of the last output row, so it is done here.
        flush();
        return out;
    }
    if (rc == RowDecode::failed)
        return std::nullopt;
    // Goes to stb directly, because decode_image_file would only run the row decoder again and get
    // the same answer.
    std::optional<RgbaImage> whole = decode_with_stb(bytes);
    if (!whole)
        return std::nullopt;
    return fit_within(*whole, max_side);
}

std::optional<RgbaImage> decode_dib(std::string_view bytes) {
    if (bytes.size() < kDibHeaderBytes)
        return std::nullopt;
    uint64_t header = le_u32(bytes, 0);
    int32_t width = static_cast<int32_t>(le_u32(bytes, 4));
    int32_t height = static_cast<int32_t>(le_u32(bytes, 8));
    uint16_t bits = le_u16(bytes, 14);
    uint32_t compression = le_u32(bytes, 16);
    // The header may be longer than the 40 bytes read here; its stated size then serves as the
    // offset of the pixels.
    if (header < kDibHeaderBytes || width < 1 || static_cast<uint32_t>(width) > kMaxImageSide)
        return std::nullopt;
    // Only uncompressed pixels of 3 or 4 bytes are read.
    if (compression != 0 || (bits != 24 && bits != 32))
        return std::nullopt;
    // |height| in 64 bits: INT32_MIN has no 32-bit magnitude.
    int64_t signed_h = height;
    uint64_t rows = static_cast<uint64_t>(signed_h < 0 ? -signed_h : signed_h);
    if (rows < 1 || rows > kMaxImageSide || static_cast<uint64_t>(width) * rows > kMaxImagePixels)
        return std::nullopt;

    // Every product below is bounded by 16384 * 4 * 16384 plus a 32-bit header, far
    // inside 64 bits; the checks keep it so if the limits ever change.
    uint64_t bpp = bits / 8;
    uint64_t w = static_cast<uint64_t>(width);
    // Bitmap rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes take 15, stored as 16.
    // Without the padding each following row would be read shifted.
    uint64_t stride = (w * bpp + 3) / 4 * 4;
    if (stride != 0 && rows > std::numeric_limits<uint64_t>::max() / stride)
        return std::nullopt;
    uint64_t pixel_bytes = stride * rows;
    if (header > std::numeric_limits<uint64_t>::max() - pixel_bytes)
        return std::nullopt;
    // Bytes after the pixels are tolerated; missing ones are not, so the row loop stays inside the
    // input.
    if (static_cast<uint64_t>(bytes.size()) < header + pixel_bytes)
        return std::nullopt;

    RgbaImage out;
    out.width = static_cast<uint32_t>(w);
    out.height = static_cast<uint32_t>(rows);
    out.rgba.resize(static_cast<size_t>(w * rows * 4));
    const auto* src = reinterpret_cast<const uint8_t*>(bytes.data());
    // A single nonzero fourth byte anywhere makes the whole image keep its alpha as given.
    bool any_alpha = false;
    for (uint64_t r = 0; r < rows; ++r) {
        // A positive height means the bottom row is stored first, so with 3 rows output row 0
        // reads stored row 2. A negative height means the rows are already top to bottom.
        uint64_t s = height < 0 ? r : rows - 1 - r;
        const uint8_t* row = src + header + stride * s;
        uint8_t* dst = out.rgba.data() + r * w * 4;
        for (uint64_t x = 0; x < w; ++x) {
            const uint8_t* p = row + x * bpp;
            // Bitmaps store blue, green, red; the output wants red first.
            dst[x * 4 + 0] = p[2];
            dst[x * 4 + 1] = p[1];
            dst[x * 4 + 2] = p[0];
            dst[x * 4 + 3] = bpp == 4 ? p[3] : 255;
            if (bpp == 4 && p[3] != 0)
                any_alpha = true;
        }
    }
    // 32-bit bitmaps often leave the fourth byte unused (all zero): opaque then.
    if (bpp == 4 && !any_alpha)
        for (size_t i = 3; i < out.rgba.size(); i += 4)
            out.rgba[i] = 255;
    return out;
}

RgbaImage fit_within(const RgbaImage& image, uint32_t max_side) {
    // An image that fits is returned as an unchanged copy, never enlarged.
    if (image.width <= max_side && image.height <= max_side)
        return image;
    RgbaImage out;
    std::tie(out.width, out.height) = fitted_size(image.width, image.height, max_side);
    out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
    // The zero strides stand for tightly packed rows. All four channels are filtered alike, with
    // no weighting of colour by alpha and no gamma conversion.
    stbir_resize_uint8_generic(image.rgba.data(), static_cast<int>(image.width),
                               static_cast<int>(image.height), 0, out.rgba.data(),
                               static_cast<int>(out.width), static_cast<int>(out.height), 0, 4,
                               STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
}

std::optional<std::string> encode_png(const RgbaImage& image) {
    // The writer trusts the sizes it is given, so a buffer that does not match width and height is
    // refused before it could be read past its end.
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
        return std::nullopt;
    std::string out;
    // Captures nothing, so it converts to the plain function pointer stb expects; the output
    // string travels through `ctx`.
    auto sink = [](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(size));
    };
    if (!stbi_write_png_to_func(sink, &out, static_cast<int>(image.width),
                                static_cast<int>(image.height), 4, image.rgba.data(),
                                static_cast<int>(image.width * 4)))
        return std::nullopt;
    return out;
}

}  // namespace doz::dozada
