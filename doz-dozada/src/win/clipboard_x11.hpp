#pragma once
// The system clipboard for the clipboard listener: change notification and reading.
// Each object holds a display connection of its own, so a watch and any number of
// readers can live on different threads at the same time.
//
// Threads: a watch and a reader belong to the thread that made them; a ClipboardWaker
// may be called from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

class ClipboardWatch {
  public:
    virtual ~ClipboardWatch() = default;
    // Asks for change notifications; fails when the display offers none.
    virtual Status listen() = 0;
    // Blocks until the clipboard holds new content (true), or until woken or the
    // display connection is lost (false).
    virtual bool wait_change() = 0;
    virtual std::shared_ptr<ClipboardWaker> waker() = 0;
};

// Opens a watch on the display named by the environment.
Result<std::unique_ptr<ClipboardWatch>> open_clipboard_watch();

class ClipboardReader {
  public:
    virtual ~ClipboardReader() = default;
    // Whether the clipboard's owner offers the format now.
    virtual bool has(ClipFormat format) = 0;
    // A copy of the format's data; nullopt when absent, refused, too large or late.
    virtual std::optional<std::string> read(ClipFormat format) = 0;
};

// A reader over a connection of its own.
Result<std::unique_ptr<ClipboardReader>> open_clipboard_reader();

// Most bytes one format may bring; larger data reads as absent.
inline constexpr uint64_t kMaxClipboardBytes = 256ull << 20;

}  // namespace doz::dozada::win
