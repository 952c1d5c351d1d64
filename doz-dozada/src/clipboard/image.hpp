#pragma once
// Images that come from other programs (clipboard data, album art): decoding of image
// files and of device-independent bitmaps into straight 8-bit RGBA, scaling and PNG
// encoding. Every decoder bounds its input: sizes are checked in 64 bits and images
// larger than kMaxImageSide on a side or than kMaxImagePixels in all are refused before
// any pixel memory is taken.
//
// Pure functions; any thread.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace doz::dozada {

inline constexpr uint32_t kMaxImageSide = 16384;
// 64 megapixels: 256 MiB of RGBA. A small compressed file can claim far more.
inline constexpr uint64_t kMaxImagePixels = 64ull << 20;

// A byte buffer that can adopt a decoder's malloc'd output, so a decoded image is held
// in the one buffer the decoder filled instead of being copied out of it.
class PixelBuffer {
  public:
    PixelBuffer() = default;
    explicit PixelBuffer(size_t n) { resize(n); }
    PixelBuffer(std::initializer_list<uint8_t> bytes) : PixelBuffer(bytes.begin(), bytes.size()) {}
    PixelBuffer(const std::vector<uint8_t>& bytes) : PixelBuffer(bytes.data(), bytes.size()) {}
    PixelBuffer(const PixelBuffer& o) : PixelBuffer(o.data(), o.size()) {}
    PixelBuffer(PixelBuffer&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    PixelBuffer& operator=(PixelBuffer o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        return *this;
    }
    ~PixelBuffer() { std::free(data_); }

    // Takes ownership of `n` bytes from malloc (freed with free); null gives an empty buffer.
    static PixelBuffer adopt(uint8_t* bytes, size_t n) {
        PixelBuffer b;
        b.data_ = bytes;
        b.size_ = bytes ? n : 0;
        return b;
    }

    // Zero-filled `n` bytes; throws std::bad_alloc when they cannot be had.
    void resize(size_t n) {
        PixelBuffer b;
        if (n) {
            b.data_ = static_cast<uint8_t*>(std::calloc(n, 1));
            if (!b.data_)
                throw std::bad_alloc();
            if (size_)
                std::memcpy(b.data_, data_, std::min(n, size_));
            b.size_ = n;
        }
        *this = std::move(b);
    }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t& operator[](size_t i) { return data_[i]; }
    uint8_t operator[](size_t i) const { return data_[i]; }
    uint8_t* begin() { return data_; }
    uint8_t* end() { return data_ + size_; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }

    friend bool operator==(const PixelBuffer& a, const PixelBuffer& b) {
        return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
    }

  private:
    PixelBuffer(const uint8_t* bytes, size_t n) {
        resize(n);
        if (n)
            std::memcpy(data_, bytes, n);
    }

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Straight (not premultiplied) RGBA, rows top to bottom; rgba.size() == width*height*4.
struct RgbaImage {
    PixelBuffer rgba;
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// A PNG or JPEG file, recognised by its leading signature (anything else fails). Grey is
// expanded, 16-bit channels scaled down, alpha 255 where the image has none.
std::optional<RgbaImage> decode_image_file(std::string_view bytes);

// decode_image_file followed by fit_within(max_side), where a PNG is scaled while it is
// read (each output pixel the mean of its source block) so only a few rows of the full
// image are ever held.
std::optional<RgbaImage> decode_image_fitted(std::string_view bytes, uint32_t max_side);

// A packed bitmap: a BITMAPINFOHEADER (or a larger header) followed by uncompressed
// 24- or 32-bit pixels.
std::optional<RgbaImage> decode_dib(std::string_view bytes);

// The image scaled to fit within max_side x max_side keeping its aspect ratio (each new
// side rounded, at least 1; triangle filter). Smaller images come back unchanged.
RgbaImage fit_within(const RgbaImage& image, uint32_t max_side);

// PNG file bytes of the image; nullopt when it cannot be encoded.
std::optional<std::string> encode_png(const RgbaImage& image);

}  // namespace doz::dozada
