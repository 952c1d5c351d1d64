#pragma once
// The window's input between frames, handed out in frames so that nothing is lost.
//
// The toolkit reads buttons and keys as a state per frame: a press and release that fall
// into one slow frame would never be seen down, and a double click inside one frame would
// be one click. The shell queues every event as it arrives and takes one slice per frame:
// the longest run of events in which one button changes at most and not after a move, no
// key changes twice, the pointer does not move after a button changed, and no character follows an
// editing key. The rest waits for the next frame, which the shell runs at once.
//
// The window system's own times put a button event that reached the window late (a
// window manager held the click to give the focus first) before the keys typed after it;
// while such a press is on its way, keys wait for it (hold_keyboard). No toolkit types:
// tests drive it.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "ddesk/geometry.hpp"
#include "ddesk/input.hpp"

namespace dgui {

// One event as the window system delivered it.
struct RawInput {
    enum class Kind { key, text, button, wheel, move, leave };
    Kind kind = Kind::move;
    double time_secs = 0;  // when it arrived, on the shell's clock
    // The window system's time of the event in milliseconds (wrapping); 0 unknown.
    uint32_t server_ms = 0;
    // key: the program's event and the toolkit's key index.
    KeyEvent key;
    int native_key = -1;
    // text
    char32_t code_point = 0;
    // button: the toolkit's button index (0 primary, 1 secondary, 2 middle, 3.. others)
    // and the program's event (for the first three).
    int button_index = 0;
    MouseButtonEvent button;
    // wheel: in lines, as the toolkit takes it; the program gets points past the dead zone.
    Vec2 wheel_lines;
    // move: the pointer in points in the window.
    Vec2 pos;

    static RawInput key_event(KeyEvent e, int native_key, double t);
    static RawInput text_event(char32_t c, double t);
    static RawInput button_event(int index, bool pressed, Vec2 pos, Mods mods, double t);
    static RawInput wheel_event(Vec2 lines, double t);
    static RawInput move_event(Vec2 pos, double t);
    static RawInput leave_event(double t);
};

// What one frame hands to the toolkit and to the program.
struct InputSlice {
    FrameInput events;                          // the program's events, in order
    std::vector<std::pair<int, bool>> keys;     // native key, down; each key once at most
    std::vector<std::pair<int, bool>> buttons;  // button index, down; one change at most
    std::vector<char32_t> text;
    Vec2 wheel_lines;
    // The pointer after the slice: its last position, or that it left the window.
    std::optional<Vec2> pointer;
    bool pointer_left = false;
    double last_time_secs = 0;  // the time of the slice's last event; 0 when empty
    bool empty() const {
        return keys.empty() && buttons.empty() && text.empty() && events.empty() && !pointer &&
               !pointer_left && wheel_lines == Vec2{};
    }
};

// Main thread only (the window's callbacks and the frame loop).
class InputQueue {
  public:
    // Queues `e` last, except a button event with a window system time: it goes before the
    // keys and characters at the end of the queue that the window system saw after it.
    void push(RawInput e);
    bool empty() const { return queue_.empty(); }
    size_t size() const { return queue_.size(); }
    // Some of the queue can be taken now (not all of it waits for a press).
    bool ready() const { return !queue_.empty() && held_from_ != 0; }
    // Keys and characters queued from now on wait, with all after them, until a button
    // press comes or release_hold: the window system saw a press at `press_ms` that has
    // not reached the window yet.
    void hold_keyboard(uint32_t press_ms);
    void release_hold();
    bool holding() const { return holding_; }
    // The next frame's slice; empty when nothing is queued. Always takes at least one
    // event when one is ready, except that with `hold_text` no character goes: the slice
    // ends before the first one, which then waits for a later frame.
    InputSlice take(bool hold_text = false);
    void clear();

  private:
    static constexpr size_t kNone = ~size_t{0};
    std::deque<RawInput> queue_;
    bool holding_ = false;
    uint32_t hold_press_ms_ = 0;
    size_t held_from_ = kNone;  // the first event that waits for the press
};

// A key that edits text or moves the caret: a character typed after it in the same frame
// would be applied before it, so it ends the slice.
bool is_editing_key(const KeyEvent& e);

}  // namespace dgui
