#pragma once
// Images that come from other programs (clipboard data, album art): decoding of image
// files and of device-independent bitmaps into straight 8-bit RGBA, scaling and PNG
// encoding. Every decoder bounds its input: sizes are checked in 64 bits and images
// larger than kMaxImageSide on a side or than kMaxImagePixels in all are refused before
// any pixel memory is taken.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doz::dozada {

inline constexpr uint32_t kMaxImageSide = 16384;
// 64 megapixels: 256 MiB of RGBA. A small compressed file can claim far more.
inline constexpr uint64_t kMaxImagePixels = 64ull << 20;

// Straight (not premultiplied) RGBA, rows top to bottom; rgba.size() == width*height*4.
struct RgbaImage {
    std::vector<uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// A PNG or JPEG file, recognised by its leading signature (anything else fails). Grey is
// expanded, 16-bit channels scaled down, alpha 255 where the image has none.
std::optional<RgbaImage> decode_image_file(std::string_view bytes);

// A packed bitmap: a BITMAPINFOHEADER (or a larger header) followed by uncompressed
// 24- or 32-bit pixels.
std::optional<RgbaImage> decode_dib(std::string_view bytes);

// The image scaled to fit within max_side x max_side keeping its aspect ratio (each new
// side rounded, at least 1; triangle filter). Smaller images come back unchanged.
RgbaImage fit_within(const RgbaImage& image, uint32_t max_side);

// PNG file bytes of the image; nullopt when it cannot be encoded.
std::optional<std::string> encode_png(const RgbaImage& image);

}  // namespace doz::dozada
