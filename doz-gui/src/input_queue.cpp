/*
 * Buffers a window's input and hands it out in slices, each holding what one toolkit frame can
 * take without merging or losing a change. The RawInput makers build events, push finds each one's
 * place in the queue, and take removes a run from the front and folds it into an InputSlice. After
 * hold_keyboard, the queue is frozen from the next keyboard event pushed, until a button press is
 * pushed or release_hold is called. clear drops the events and the hold together.
 */
#include "dgui/input_queue.hpp"

#include <algorithm>
#include <cmath>

namespace dgui {

namespace {

// The program's button for a toolkit index; the others reach the toolkit only.
std::optional<MouseButton> program_button(int index) {
    switch (index) {
        case 0:
            return MouseButton::primary;
        case 1:
            return MouseButton::secondary;
        case 2:
            return MouseButton::middle;
        default:
            return std::nullopt;
    }
}

// Turns wheel lines into the points of a WheelEvent: half a line is 20 points. The slice's own
// wheel_lines stay in lines.
constexpr float kPointsPerLine = 40.0f;

}  // namespace

RawInput RawInput::key_event(KeyEvent e, int native, double t) {
    RawInput r;
    r.kind = Kind::key;
    r.key = e;
    r.native_key = native;
    r.time_secs = t;
    return r;
}

RawInput RawInput::text_event(char32_t c, double t) {
    RawInput r;
    r.kind = Kind::text;
    r.code_point = c;
    r.time_secs = t;
    return r;
}

RawInput RawInput::button_event(int index, bool pressed, Vec2 pos, Mods mods, double t) {
    RawInput r;
    r.kind = Kind::button;
    r.button_index = index;
    // An index past the three program buttons gets primary here only as a filler. take checks
    // button_index again and keeps such a button out of the program's events, so the filler does
    // not reach them.
    r.button = MouseButtonEvent{program_button(index).value_or(MouseButton::primary), pressed, pos,
                                mods, t};
    r.pos = pos;
    r.time_secs = t;
    return r;
}

RawInput RawInput::wheel_event(Vec2 lines, double t) {
    RawInput r;
    r.kind = Kind::wheel;
    r.wheel_lines = lines;
    r.time_secs = t;
    return r;
}

RawInput RawInput::move_event(Vec2 pos, double t) {
    RawInput r;
    r.kind = Kind::move;
    r.pos = pos;
    r.time_secs = t;
    return r;
}

RawInput RawInput::leave_event(double t) {
    RawInput r;
    r.kind = Kind::leave;
    r.time_secs = t;
    return r;
}

// Only presses count. With ctrl, alt or super down any key qualifies, so ctrl+V does while shift+V
// does not. take uses this to put text that follows such a key into a later slice.
bool is_editing_key(const KeyEvent& e) {
    if (!e.pressed)
        return false;
    if (e.mods.ctrl || e.mods.alt || e.mods.super)
        return true;
    switch (e.key) {
        case Key::escape:
        case Key::enter:
        case Key::keypad_enter:
        case Key::tab:
        case Key::backspace:
        case Key::del:
        case Key::insert:
        case Key::up:
        case Key::down:
        case Key::left:
        case Key::right:
        case Key::page_up:
        case Key::page_down:
        case Key::home:
        case Key::end:
            return true;
        default:
            return false;
    }
}

namespace {

bool keyboard(const RawInput& e) {
    return e.kind == RawInput::Kind::key || e.kind == RawInput::Kind::text;
}

// Whether `a` came after `b` on the window system's wrapping clock.
bool later(uint32_t a, uint32_t b) {
    // Reading the unsigned difference as signed keeps the order across the wrap, for times less
    // than 2^31 ms apart: 5 against 0xFFFFFFFB gives 10, so 5 is later.
    return int32_t(a - b) > 0;
}

}  // namespace

void InputQueue::push(RawInput e) {
    size_t at = queue_.size();
    // A button that arrives late moves ahead of the keyboard events stamped after it. The walk
    // stops at another kind of event, an unknown time (0) or a time not later: with keys at 90,
    // 105 and 110, a button at 100 lands at index 1.
    if (e.kind == RawInput::Kind::button && e.server_ms != 0) {
        while (at > 0 && keyboard(queue_[at - 1]) && queue_[at - 1].server_ms != 0 &&
               later(queue_[at - 1].server_ms, e.server_ms))
            --at;
    }
    // Read now, because e is moved into the queue below.
    const bool press = e.kind == RawInput::Kind::button && e.button.pressed;
    // held_from_ is the index of the first held keyboard event, and whatever is queued behind it
    // waits too, pointer moves included. An insert at or before that index shifts it by one, so it
    // still names the same event.
    if (holding_ && keyboard(e) && held_from_ == kNone)
        held_from_ = at;
    else if (held_from_ != kNone && at <= held_from_)
        ++held_from_;
    queue_.insert(queue_.begin() + long(at), std::move(e));
    if (press && holding_)
        release_hold();
}

void InputQueue::hold_keyboard(uint32_t press_ms) {
    // A notice no later than the current one changes nothing. A later one replaces the time but
    // leaves held_from_ alone, so keys already held stay held.
    if (holding_ && !later(press_ms, hold_press_ms_))
        return;
    holding_ = true;
    hold_press_ms_ = press_ms;
}

void InputQueue::release_hold() {
    holding_ = false;
    held_from_ = kNone;
}

void InputQueue::clear() {
    queue_.clear();
    release_hold();
}

InputSlice InputQueue::take(bool hold_text) {
    InputSlice s;
    bool button_changed = false, moved = false, editing_key = false, pressed = false;
    auto changed = [](const std::vector<std::pair<int, bool>>& list, int id) {
        return std::any_of(list.begin(), list.end(), [id](const auto& p) { return p.first == id; });
    };
    size_t n = 0;
    const size_t end = std::min(queue_.size(), held_from_);
    for (; n < end; ++n) {
        const RawInput& e = queue_[n];
        // This applies even at index 0, so the slice can come back empty, and events behind the
        // text wait with it.
        if (hold_text && e.kind == RawInput::Kind::text)
            break;
        // The first event is taken whatever the rules below say; otherwise one that ends a slice
        // could block the queue for good.
        const bool first = n == 0;
        bool ends = false;
        switch (e.kind) {
            // A second change of the same key starts a new slice: A down, text "a", A up gives the
            // first two together and the release in the next.
            case RawInput::Kind::key:
                // An auto-repeat changes no state: the toolkit repeats a held key itself.
                if (!e.key.repeat && e.native_key >= 0)
                    ends = changed(s.keys, e.native_key);
                // Keys in a press's own frame go to the widget that had the keyboard: the
                // toolkit hands them out before the press moves it.
                ends = ends || pressed;
                break;
            case RawInput::Kind::text:
                ends = editing_key || pressed;
                break;
            case RawInput::Kind::button:
                // One button change a frame: widgets take a release and another button's
                // press in one frame as one of them. After a move, the toolkit must see the
                // button still held where the pointer went, or a drag is lost.
                ends = button_changed || moved;
                break;
            case RawInput::Kind::move:
            case RawInput::Kind::leave:
                // A press is seen where it happened; the pointer moves on in the next frame.
                ends = button_changed;
                break;
            case RawInput::Kind::wheel:
                break;
        }
        if (ends && !first)
            break;
        switch (e.kind) {
            case RawInput::Kind::key:
                // Repeats and keys without a native code stay out of s.keys and do not count as
                // editing keys, but the program still gets their events.
                if (!e.key.repeat && e.native_key >= 0) {
                    s.keys.emplace_back(e.native_key, e.key.pressed);
                    editing_key = editing_key || is_editing_key(e.key);
                }
                s.events.events.push_back(e.key);
                break;
            case RawInput::Kind::text:
                s.text.push_back(e.code_point);
                s.events.events.push_back(CharEvent{e.code_point});
                break;
            case RawInput::Kind::button:
                s.buttons.emplace_back(e.button_index, e.button.pressed);
                button_changed = true;
                pressed = e.button.pressed;
                s.pointer = e.pos;
                s.pointer_left = false;
                if (program_button(e.button_index))
                    s.events.events.push_back(e.button);
                break;
            case RawInput::Kind::move:
                s.pointer = e.pos;
                s.pointer_left = false;
                moved = true;
                break;
            case RawInput::Kind::leave:
                s.pointer_left = true;
                break;
            case RawInput::Kind::wheel: {
                // Lines add up over the slice, small steps included, while the program gets a
                // separate WheelEvent for each step that reaches the dead zone on x or y.
                s.wheel_lines.x += e.wheel_lines.x;
                s.wheel_lines.y += e.wheel_lines.y;
                const Vec2 d{e.wheel_lines.x * kPointsPerLine, e.wheel_lines.y * kPointsPerLine};
                if (std::fabs(d.x) >= kWheelDeadZone || std::fabs(d.y) >= kWheelDeadZone)
                    s.events.events.push_back(WheelEvent{d});
                break;
            }
        }
        s.last_time_secs = e.time_secs;
    }
    queue_.erase(queue_.begin(), queue_.begin() + long(n));
    // The loop stopped at held_from_ at the latest, so this cannot wrap: with the hold at 3 and
    // two events taken, it becomes 1.
    if (held_from_ != kNone)
        held_from_ -= n;
    return s;
}

}  // namespace dgui
