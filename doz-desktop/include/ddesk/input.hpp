#pragma once
// The ordered input events of one frame, as the window delivered them. Views that need
// "the key presses of this frame in order" read this list rather than the toolkit's
// per-frame key state, which loses a press and release that fall into one frame.

#include <string>
#include <variant>
#include <vector>

#include "ddesk/geometry.hpp"

namespace dgui {

enum class Key {
    unknown,
    escape,
    enter,
    keypad_enter,
    tab,
    backspace,
    del,
    insert,
    up,
    down,
    left,
    right,
    page_up,
    page_down,
    home,
    end,
    space,
    a,
    b,
    c,
    d,
    e,
    f,
    g,
    h,
    i,
    j,
    k,
    l,
    m,
    n,
    o,
    p,
    q,
    r,
    s,
    t,
    u,
    v,
    w,
    x,
    y,
    z,
    n0,
    n1,
    n2,
    n3,
    n4,
    n5,
    n6,
    n7,
    n8,
    n9,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
};

struct Mods {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
};

struct KeyEvent {
    Key key = Key::unknown;
    bool pressed = true;  // false: released
    bool repeat = false;  // an auto-repeat press
    Mods mods;
};

struct CharEvent {
    char32_t code_point = 0;
};

enum class MouseButton { primary, secondary, middle };

struct MouseButtonEvent {
    MouseButton button = MouseButton::primary;
    bool pressed = true;
    Vec2 pos;  // logical points in the window
    Mods mods;
    double time_secs = 0;  // when it arrived, on the shell's clock (Frame::time_secs)
};

// Wheel movement in points, after the dead zone.
struct WheelEvent {
    Vec2 delta;
};

struct DropEvent {
    std::vector<std::string> paths;
};

using InputEvent = std::variant<KeyEvent, CharEvent, MouseButtonEvent, WheelEvent, DropEvent>;

class FrameInput {
  public:
    std::vector<InputEvent> events;

    // A press (first or auto-repeat) of `key` in this frame.
    bool pressed(Key key) const { return count_pressed(key) > 0; }
    // A press of `key` with Ctrl held.
    bool pressed_ctrl(Key key) const;
    // A press of `key` without Ctrl.
    bool pressed_plain(Key key) const;
    int count_pressed(Key key) const;
    // Every press in order.
    std::vector<KeyEvent> key_presses() const;
    bool empty() const { return events.empty(); }
};

// Wheel dead zone: movements smaller than this many points are dropped.
inline constexpr float kWheelDeadZone = 0.5f;

}  // namespace dgui
