/*
 * Turns a history entry into clipboard content and claims the clipboard with it. content_of does
 * the cheap checks and, for an image, wraps the file's path in two callbacks, so reading and
 * decoding happen only when those are called. copy_clip_back then claims with that content and
 * reports the sequence number to expect. clipboard_bmp is the last step of the bitmap callback.
 */
#include "actions/copy_back.hpp"

#include <algorithm>

#include "clipboard/capture.hpp"
#include "doz/os/files.hpp"
#include "sys/file_head.hpp"

namespace doz::dozada {
namespace {

// The stored files are the intake's PNGs; anything far larger is not one of them.
constexpr uint64_t kMaxStoredImageBytes = 512ull << 20;

// Little-endian, as BMP fields are. It overwrites bytes in place, so `out` must already reach past
// `at` + 1.
void put_u16(std::string& out, size_t at, uint32_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put_u32(std::string& out, size_t at, uint32_t v) {
    put_u16(out, at, v & 0xFFFF);
    put_u16(out, at + 2, v >> 16);
}

// The PNG signature and a header of a non-empty image; the rest is read when decoded.
bool looks_like_png(std::string_view bytes) {
    constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    // PNG numbers are big-endian. The cast to uint8_t keeps bytes from 0x80 up from being
    // sign-extended into the higher ones.
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    // 33 bytes are the signature (8) and the whole IHDR chunk: length 4, type 4, data 13, checksum
    // 4. The size test comes first because the reads at 12, 16 (width) and 20 (height) rely on it.
    return bytes.size() >= 33 && bytes.starts_with(kSignature) && bytes.substr(12, 4) == "IHDR" &&
           be32(16) != 0 && be32(20) != 0;
}

std::optional<std::string> bitmap_of_png(std::string_view png) {
    auto image = decode_image_file(png);
    // clipboard_bmp indexes the pixels without checking, so a buffer shorter than width × height ×
    // 4 has to be turned away here. The product is taken in 64 bits so that it cannot wrap.
    if (!image || uint64_t(image->width) * image->height == 0 ||
        image->rgba.size() < uint64_t(image->width) * image->height * 4)
        return std::nullopt;
    return clipboard_bmp(*image);
}

std::optional<win::ClipboardContent> content_of(const ClipItem& item,
                                                const std::filesystem::path& image_dir) {
    if (item.kind == ClipKind::text)
        return win::ClipboardContent(win::ClipboardText{item.text});
    auto path = clip_image_path(image_dir, item);
    if (!path)
        return std::nullopt;
    // Only the header is read here: a large screenshot's file takes a while to read and
    // seconds to decode, which the claim's workers do.
    auto head = win::read_file_head(*path, 33);
    if (!head || !looks_like_png(*head))
        return std::nullopt;
    // The path is captured by value because the callbacks outlive this call. Each call reads the
    // file afresh, so one deleted in the meantime gives nullopt.
    auto read_png = [file = *path]() -> std::optional<std::string> {
        auto png = os::read_file(file, kMaxStoredImageBytes);
        return png ? std::optional<std::string>(std::move(*png)) : std::nullopt;
    };
    auto bitmap = [read_png]() -> std::optional<std::string> {
        auto png = read_png();
        return png ? bitmap_of_png(*png) : std::nullopt;
    };
    return win::ClipboardContent(win::ClipboardImage{read_png, bitmap});
}

}  // namespace

std::string clipboard_bmp(const RgbaImage& image) {
    constexpr size_t kFileHeader = 14, kInfoHeader = 40;
    const size_t row = size_t(image.width) * 4;
    const size_t pixels = row * image.height;
    // The zero fill also sets the fields not written below, among them the compression, where 0
    // means uncompressed. A 2 × 1 image has rows of 8 bytes and a file of 54 + 8 = 62.
    std::string out(kFileHeader + kInfoHeader + pixels, '\0');
    out[0] = 'B';
    out[1] = 'M';
    put_u32(out, 2, static_cast<uint32_t>(out.size()));
    put_u32(out, 10, kFileHeader + kInfoHeader);
    put_u32(out, 14, kInfoHeader);
    put_u32(out, 18, image.width);
    put_u32(out, 22, image.height);
    put_u16(out, 26, 1);
    put_u16(out, 28, 32);
    put_u32(out, 34, static_cast<uint32_t>(pixels));
    char* dst = out.data() + kFileHeader + kInfoHeader;
    for (uint32_t y = 0; y < image.height; ++y) {
        // For a height of 3, y = 0 copies source row 2. Rows need no padding: at 4 bytes a pixel
        // they already end on the 4-byte boundary BMP asks for.
        const uint8_t* src = image.rgba.data() + size_t(image.height - 1 - y) * row;
        for (uint32_t x = 0; x < image.width; ++x, src += 4, dst += 4) {
            dst[0] = static_cast<char>(src[2]);
            dst[1] = static_cast<char>(src[1]);
            dst[2] = static_cast<char>(src[0]);
            dst[3] = static_cast<char>(src[3]);
        }
    }
    return out;
}

CopyBackOutcome copy_clip_back(const std::vector<ClipItem>& clips,
                               const std::filesystem::path& image_dir, uint64_t id) {
    auto it =
        std::find_if(clips.begin(), clips.end(), [&](const ClipItem& c) { return c.id == id; });
    if (it == clips.end())
        return {std::string(kCopyBackFailedText), std::nullopt, nullptr};
    return copy_clip_back(*it, image_dir);
}

CopyBackOutcome copy_clip_back(const ClipItem& item, const std::filesystem::path& image_dir) {
    // Starts out as the failure, so each early return reports it; the fields change only after the
    // claim has succeeded.
    CopyBackOutcome out{std::string(kCopyBackFailedText), std::nullopt, nullptr};
    auto content = content_of(item, image_dir);
    if (!content)
        return out;
    // Read before the claim: the listener may count the claim's change before it returns.
    const uint32_t seq = clipboard_sequence_number();
    auto owner = win::own_clipboard(std::move(*content));
    // A refused claim leaves own_clipboard_seq unset, since no change of ours is coming that the
    // number could belong to.
    if (!owner)
        return out;
    out.owner = std::move(*owner);
    out.own_clipboard_seq = seq + 1;
    out.status = std::string(kCopiedBackText);
    return out;
}

}  // namespace doz::dozada
