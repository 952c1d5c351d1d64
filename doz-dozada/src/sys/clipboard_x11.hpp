#pragma once
// The system clipboard for the clipboard listener: change notification and reading; and
// the island's own writes. Each object holds a display connection of its own, so a watch,
// any number of readers and an owner can live on different threads at the same time.
//
// Threads: a watch and a reader belong to the thread that made them; a ClipboardWaker
// may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "doz/error.hpp"

namespace doz::dozada::win {

// The clipboard formats the capture looks at.
enum class ClipFormat {
    opt_out,      // "CanIncludeInClipboardHistory": a u32, 0 = keep out of history
    secret_hint,  // "x-kde-passwordManagerHint": "secret" marks a password
    png,          // a PNG (or JPEG) file
    text,         // Unicode text, UTF-8
    bitmap,       // a device-independent bitmap (header and pixels)
};

// Ends a watch's wait from another thread.
class ClipboardWaker {
  public:
    virtual ~ClipboardWaker() = default;
    virtual void wake() = 0;
};

// One claim of the clipboard: the owner's window (never 0) and the time of its claim.
struct ClipboardChange {
    uint64_t owner = 0;
    uint64_t claimed_at = 0;
};

class ClipboardWatch {
  public:
    virtual ~ClipboardWatch() = default;
    // Asks for change notifications; fails when the display offers none.
    virtual Status listen() = 0;
    // Blocks until the clipboard holds new content and returns its new owner; nullopt when
    // woken or when the display connection is lost.
    virtual std::optional<ClipboardChange> wait_change() = 0;
    virtual std::shared_ptr<ClipboardWaker> waker() = 0;
};

// Opens a watch on the display named by the environment.
Result<std::unique_ptr<ClipboardWatch>> open_clipboard_watch();

class ClipboardReader {
  public:
    virtual ~ClipboardReader() = default;
    // Whether the clipboard's owner offers the format now.
    virtual bool has(ClipFormat format) = 0;
    // A copy of the format's data; nullopt when absent, refused, too large, late or typed
    // as another format (the password hint excepted, whatever its type).
    virtual std::optional<std::string> read(ClipFormat format) = 0;
};

// A reader over a connection of its own.
Result<std::unique_ptr<ClipboardReader>> open_clipboard_reader();

// Most bytes one format may bring; larger data reads as absent.
inline constexpr uint64_t kMaxClipboardBytes = 256ull << 20;

// What the island writes back onto the clipboard. Text is offered as UTF-8 (UTF8_STRING and
// text/plain;charset=utf-8) and as Latin-1 (STRING, other characters as '?'); an image as
// its PNG file and as a BMP file.
struct ClipboardText {
    std::string utf8;
};
struct ClipboardImage {
    // Both are called on workers of the claim ("doz-island-clip-conv"), while the claim
    // goes on answering; nullopt refuses the target. `png` gives the file's bytes; it runs
    // as the claim starts and its bytes are kept for the claim's life. `bmp` makes the whole
    // BMP file (the 14-byte file header, then the bitmap) when a requestor first asks for
    // it; the requests are answered once it is made, and it is dropped when their transfers
    // end, so the claim keeps only the PNG between pastes.
    std::function<std::optional<std::string>()> png;
    std::function<std::optional<std::string>()> bmp;
};
using ClipboardContent = std::variant<ClipboardText, ClipboardImage>;

// The island's own claim of the clipboard: the thread "doz-island-clip-owner", on a display
// connection of its own, serves the content (data above kClipboardChunkBytes incrementally)
// until another client takes the clipboard or the handle is dropped. Dropping the handle
// stops the thread and waits (at most ExitGate::kStopWait) until its connection is closed.
class ClipboardOwner {
  public:
    virtual ~ClipboardOwner() = default;
    // Whether the clipboard is still ours; any thread.
    virtual bool owns() const = 0;
    // The claim, as wait_change reports it.
    virtual ClipboardChange claim() const = 0;
};

// Claims the clipboard for `content` and returns once the display confirmed the claim.
// Fails when the display cannot be opened, the claim is not confirmed or the thread
// cannot start; the clipboard is then left as it was or holds nothing.
Result<std::unique_ptr<ClipboardOwner>> own_clipboard(ClipboardContent content);

// Whether `change` is one of this process's latest few claims. The claim's time is part of
// it: the server hands a closed connection's window ids to the next client.
bool is_own_clipboard_claim(const ClipboardChange& change);

// Largest piece of data sent in one property; larger data goes incrementally.
inline constexpr size_t kClipboardChunkBytes = 256 << 10;

}  // namespace doz::dozada::win
