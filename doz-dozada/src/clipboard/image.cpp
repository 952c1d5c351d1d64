#include "clipboard/image.hpp"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace doz::dozada {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view kJpegSignature("\xFF\xD8\xFF", 3);
constexpr uint64_t kDibHeaderBytes = 40;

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

}  // namespace

std::optional<RgbaImage> decode_image_file(std::string_view bytes) {
    if (!bytes.starts_with(kPngSignature) && !bytes.starts_with(kJpegSignature))
        return std::nullopt;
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
    if (pixels.empty() || dw != w || dh != h)
        return std::nullopt;
    RgbaImage out;
    out.rgba = std::move(pixels);
    out.width = static_cast<uint32_t>(w);
    out.height = static_cast<uint32_t>(h);
    return out;
}

std::optional<RgbaImage> decode_dib(std::string_view bytes) {
    if (bytes.size() < kDibHeaderBytes)
        return std::nullopt;
    uint64_t header = le_u32(bytes, 0);
    int32_t width = static_cast<int32_t>(le_u32(bytes, 4));
    int32_t height = static_cast<int32_t>(le_u32(bytes, 8));
    uint16_t bits = le_u16(bytes, 14);
    uint32_t compression = le_u32(bytes, 16);
    if (header < kDibHeaderBytes || width < 1 || static_cast<uint32_t>(width) > kMaxImageSide)
        return std::nullopt;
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
    uint64_t stride = (w * bpp + 3) / 4 * 4;
    if (stride != 0 && rows > std::numeric_limits<uint64_t>::max() / stride)
        return std::nullopt;
    uint64_t pixel_bytes = stride * rows;
    if (header > std::numeric_limits<uint64_t>::max() - pixel_bytes)
        return std::nullopt;
    if (static_cast<uint64_t>(bytes.size()) < header + pixel_bytes)
        return std::nullopt;

    RgbaImage out;
    out.width = static_cast<uint32_t>(w);
    out.height = static_cast<uint32_t>(rows);
    out.rgba.resize(static_cast<size_t>(w * rows * 4));
    const auto* src = reinterpret_cast<const uint8_t*>(bytes.data());
    bool any_alpha = false;
    for (uint64_t r = 0; r < rows; ++r) {
        uint64_t s = height < 0 ? r : rows - 1 - r;
        const uint8_t* row = src + header + stride * s;
        uint8_t* dst = out.rgba.data() + r * w * 4;
        for (uint64_t x = 0; x < w; ++x) {
            const uint8_t* p = row + x * bpp;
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
    if (image.width <= max_side && image.height <= max_side)
        return image;
    double factor = std::min(static_cast<double>(max_side) / image.width,
                             static_cast<double>(max_side) / image.height);
    auto side = [&](uint32_t old) {
        return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(old * factor)));
    };
    RgbaImage out;
    out.width = side(image.width);
    out.height = side(image.height);
    out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
    stbir_resize_uint8_generic(image.rgba.data(), static_cast<int>(image.width),
                               static_cast<int>(image.height), 0, out.rgba.data(),
                               static_cast<int>(out.width), static_cast<int>(out.height), 0, 4,
                               STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
}

std::optional<std::string> encode_png(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
        return std::nullopt;
    std::string out;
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
