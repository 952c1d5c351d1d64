#pragma once
// Internal: a second display connection that hears what changes the shell's kept desktop
// facts (its window's geometry and focus, the screen and the work areas), so that a frame
// asks the display server again only after one of them changed.

#include <cstdint>
#include <memory>

#include "doz/error.hpp"

namespace dgui {

struct WatchedChanges {
    bool geometry = false;  // the window moved, was resized, mapped, unmapped or reparented
    bool focus = false;     // the window gained or lost the keyboard focus
    bool screen = false;    // the root was resized or a work area or the desktop changed
};

class DisplayWatch {
  public:
    // Watches the window (its native id) on the display named `display` (empty: the
    // default); the window must exist on the server already.
    static doz::Result<std::unique_ptr<DisplayWatch>> create(const char* display, uint64_t window);
    ~DisplayWatch();
    DisplayWatch(const DisplayWatch&) = delete;
    DisplayWatch& operator=(const DisplayWatch&) = delete;

    // What was reported since the last call: reads without waiting and without a round
    // trip. The thread that made it.
    WatchedChanges take();

    struct Impl;

  private:
    DisplayWatch() = default;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dgui
