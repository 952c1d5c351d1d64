#pragma once
// Windows asking for the user's attention: a window that gains the EWMH
// demands-attention state or the ICCCM urgency hint is the desktop's "taskbar button
// flashes". A watch holds a display connection of its own.
//
// Threads: a watch belongs to the thread that opened it; its waker may be called from
// any thread, also after the watch is gone.

#include <cstdint>
#include <functional>
#include <memory>

#include "doz/error.hpp"

namespace doz::dozada::win {

struct AttentionEvent {
    enum class Kind { flash, woken, lost } kind = Kind::lost;
    uint64_t window = 0;
    uint32_t pid = 0;  // the window's process as it published it; 0 when unknown
};

class AttentionWatch {
  public:
    virtual ~AttentionWatch() = default;
    // Blocks until a window gains the attention flag, the waker fires or the display
    // connection is lost. Windows already flagged when the watch opened do not count.
    virtual AttentionEvent wait() = 0;
    // Ends the current or the next wait() with `woken`.
    virtual std::function<void()> waker() = 0;
};

// Opens a watch on the display named by the environment.
Result<std::unique_ptr<AttentionWatch>> open_attention_watch();

}  // namespace doz::dozada::win
