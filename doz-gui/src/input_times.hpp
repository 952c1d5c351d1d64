#pragma once
// Internal: the window system's own times of a window's keys and buttons, and the presses
// it saw before they reach the window. A window manager that gives the focus on a click
// holds the press until it has done so, while the keys typed after the click go ahead to
// the window: the press's early notice tells the shell to hold those keys back, and the
// times put the press before them when it comes. Main thread only (the toolkit's display
// connection); no window-system types.

#include <cstdint>
#include <memory>
#include <optional>

namespace dgui {

class InputTimes {
  public:
    // Watches `window`'s input on the toolkit's display connection until destroyed;
    // nullptr when the connection cannot tell the times.
    static std::unique_ptr<InputTimes> watch(uint64_t window);
    ~InputTimes();
    InputTimes(const InputTimes&) = delete;
    InputTimes& operator=(const InputTimes&) = delete;

    struct Stamp {
        uint32_t server_ms = 0;  // 0: unknown
        // A press of a pointer button the server saw before this event, whose own event
        // has not reached the window yet.
        std::optional<uint32_t> press_before;
    };
    // For the toolkit's callbacks, in their order: the key (the native scan code) or
    // button (0 primary, 1 secondary, 2 middle, 3.. others) event just delivered.
    Stamp key(int scancode, bool pressed);
    Stamp button(int index, bool pressed);
    // Whether the pointer left the window at or after the server time `server_ms`: a
    // grab of a press (a window manager's) makes it leave at the press's own time.
    bool left_since(uint32_t server_ms) const;

    struct Impl;

  private:
    InputTimes() = default;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dgui
