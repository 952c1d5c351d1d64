/*
 * Answers questions about key presses by scanning the event list on each call. Releases and other
 * kinds of event are skipped, and nothing is consumed, so asking twice gives the same answer.
 */
#include "ddesk/input.hpp"

namespace dgui {

int FrameInput::count_pressed(Key key) const {
    int n = 0;
    for (const auto& e : events) {
        if (auto* k = std::get_if<KeyEvent>(&e); k && k->pressed && k->key == key)
            ++n;
    }
    return n;
}

bool FrameInput::pressed_ctrl(Key key) const {
    for (const auto& e : events) {
        if (auto* k = std::get_if<KeyEvent>(&e); k && k->pressed && k->key == key && k->mods.ctrl)
            return true;
    }
    return false;
}

bool FrameInput::pressed_plain(Key key) const {
    for (const auto& e : events) {
        // Only ctrl rules a press out; one made with another modifier still counts as plain.
        if (auto* k = std::get_if<KeyEvent>(&e); k && k->pressed && k->key == key && !k->mods.ctrl)
            return true;
    }
    return false;
}

std::vector<KeyEvent> FrameInput::key_presses() const {
    std::vector<KeyEvent> out;
    for (const auto& e : events) {
        if (auto* k = std::get_if<KeyEvent>(&e); k && k->pressed)
            out.push_back(*k);
    }
    return out;
}

}  // namespace dgui
