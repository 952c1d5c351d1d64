#pragma once
// The pointer and a few keys as the whole desktop sees them, whichever window has the
// focus or the pointer: for drags that leave our window and for Esc while another window
// is active. Reads the display server directly, so it is current, not a frame old.

#include <memory>

#include "ddesk/geometry.hpp"
#include "doz/error.hpp"

namespace dgui {

struct GlobalInputState {
    IPoint pointer;  // root coordinates, physical pixels
    bool primary = false;
    bool secondary = false;
    bool ctrl = false;   // either Ctrl key
    bool shift = false;  // either Shift key
    bool escape = false;
    friend bool operator==(const GlobalInputState&, const GlobalInputState&) = default;
};

// Owns a display connection of its own, so queries never disturb the window shell's.
class GlobalInput {
  public:
    // Opens the connection to the display named by the environment.
    static doz::Result<std::unique_ptr<GlobalInput>> create();
    ~GlobalInput();
    GlobalInput(const GlobalInput&) = delete;
    GlobalInput& operator=(const GlobalInput&) = delete;

    // The state now: one pointer query and one keyboard query (two round trips).
    // One thread at a time (the GUI thread); fails when the display is gone.
    doz::Result<GlobalInputState> query();
    // Whether a drag and drop of another program runs now: a window outside this process's
    // own (own_windows.hpp) holds the drag's selection. One round trip; same thread rule.
    doz::Result<bool> foreign_drag();

    struct Impl;

  private:
    explicit GlobalInput(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace dgui
