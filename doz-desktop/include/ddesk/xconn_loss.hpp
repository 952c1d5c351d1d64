// The loss of a display connection (the server went away), recorded instead of ending the
// process: Xlib's default exit on a broken connection would skip every program's exit
// steps. The owner sees the loss, ends its work and closes the connection without a
// request to the server.
#pragma once

#include <atomic>

struct _XDisplay;

namespace dgui {

class ConnectionLoss {
  public:
    ConnectionLoss() = default;
    ConnectionLoss(const ConnectionLoss&) = delete;
    ConnectionLoss& operator=(const ConnectionLoss&) = delete;

    // Makes a broken `display` mark this object instead of ending the process, and starts
    // unmarked; `on_loss`, when given, runs once at the loss, on the thread that met it
    // (for waking a wait on that connection). The object must outlive the connection.
    void watch(_XDisplay* display, void (*on_loss)() = nullptr);

    bool lost() const { return lost_.load(std::memory_order_acquire); }
    // For owners that see the hang-up themselves (a poll's POLLHUP).
    void mark_lost() { lost_.store(true, std::memory_order_release); }

  private:
    static void on_exit(_XDisplay* display, void* self);
    std::atomic<bool> lost_{false};
    void (*on_loss_)() = nullptr;
};

// Closes a connection. A lost one only drops its socket: the thread that met the loss
// keeps the display's lock for good, so Xlib's own close could wait on it forever (and
// would send requests to no one). Its small bookkeeping stays with the process.
void close_display(_XDisplay* display, bool lost);

}  // namespace dgui
