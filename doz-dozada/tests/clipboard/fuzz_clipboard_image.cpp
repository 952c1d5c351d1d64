// Fuzzes the clipboard's image decoders the way a capture takes them: the input is
// offered as the clipboard's PNG and bitmap formats at once (the first byte picks which:
// bit 0 PNG, bit 1 bitmap). A captured image must be a whole RGBA picture within the
// side limit; a small one must come back from its own PNG encoding unchanged, scaled down
// or not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "clipboard/capture.hpp"

namespace {
using namespace doz::dozada;
using win::ClipFormat;

void require(bool ok, const char* what) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_clipboard_image: %s\n", what);
    std::abort();
}

struct OfferedBytes : win::ClipboardReader {
    std::string_view bytes;
    bool png = false;
    bool bitmap = false;
    bool has(ClipFormat f) override {
        return (f == ClipFormat::png && png) || (f == ClipFormat::bitmap && bitmap);
    }
    std::optional<std::string> read(ClipFormat f) override {
        if (!has(f))
            return std::nullopt;
        return std::string(bytes);
    }
};

bool whole(const RgbaImage& image) {
    return image.width >= 1 && image.height >= 1 && image.width <= kMaxImageSide &&
           image.height <= kMaxImageSide &&
           image.rgba.size() == size_t{image.width} * image.height * 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    OfferedBytes clipboard;
    clipboard.png = data[0] & 1;
    clipboard.bitmap = data[0] & 2;
    clipboard.bytes = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto clip = capture_from(clipboard, [] { return CaptureSwitches{true, true}; });
    if (!clip)
        return 0;
    const RgbaImage* image = std::get_if<RgbaImage>(&*clip);
    require(image != nullptr, "an image format captured as text");
    require(whole(*image), "a captured image that is not whole");
    if (uint64_t{image->width} * image->height > 65536)
        return 0;
    for (uint32_t side : {kMaxImageSide, 16u}) {
        RgbaImage fitted = fit_within(*image, side);
        require(whole(fitted) && fitted.width <= side && fitted.height <= side,
                "a scaled image that is not whole");
        auto png = encode_png(fitted);
        require(bool(png), "a captured image does not encode");
        auto back = decode_image_file(*png);
        require(back && *back == fitted, "the PNG of an image decodes differently");
    }
    return 0;
}
