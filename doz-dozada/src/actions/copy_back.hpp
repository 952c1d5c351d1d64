#pragma once
// Writing a clipboard history entry back onto the clipboard: a text as itself, an image
// (its stored "{id}.png") as PNG and as a bottom-up BGRA bitmap. The claim is made at once
// after a look at the file's header; the claim's workers read the file and, when a program
// asks for the bitmap, decode and convert it.
// The write is marked as the island's own, so the clipboard intake does not record it again.
//
// Threads: the GUI thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/image.hpp"
#include "records/clip.hpp"
#include "sys/clipboard_x11.hpp"

namespace doz::dozada {

inline constexpr std::string_view kCopiedBackText = "已复制到剪贴板";
inline constexpr std::string_view kCopyBackFailedText = "条目文件已不存在";

struct CopyBackOutcome {
    std::string status;  // kCopiedBackText or kCopyBackFailedText
    // Set on success: the sequence number the listener gives our claim's change, that is
    // clipboard_sequence_number() + 1 as read right before the claim.
    std::optional<uint32_t> own_clipboard_seq;
    // The claim; keep it while the clipboard should offer the entry (dropping it ends the
    // offer). Null on failure.
    std::unique_ptr<win::ClipboardOwner> owner;
};

// Copies entry `id` of `clips` back. Every failure (no such entry, an image entry whose
// "{id}.png" is missing, not a PNG or of an empty size, a refused claim) gives
// kCopyBackFailedText; the history itself never changes. A file that turns out unreadable
// or undecodable later is found by the workers, which then refuse its targets.
CopyBackOutcome copy_clip_back(const std::vector<ClipItem>& clips,
                               const std::filesystem::path& image_dir, uint64_t id);
// The same for an entry already found.
CopyBackOutcome copy_clip_back(const ClipItem& item, const std::filesystem::path& image_dir);

// A BMP file of the image: the 14-byte file header, then a 40-byte bitmap header (32 bits,
// uncompressed, positive height) and the pixels as blue, green, red, alpha, bottom row
// first. 54 + width × height × 4 bytes.
std::string clipboard_bmp(const RgbaImage& image);

}  // namespace doz::dozada
