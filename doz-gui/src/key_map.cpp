/*
 * Translates GLFW key codes and modifier bits into the program's Key and Mods, by plain lookup
 * without state.
 */
#include "key_map.hpp"

namespace dgui {

Key map_key(int k) {
    // The three ranges are mapped by offset, so Key must keep its letters, digits and F1 to F12 in
    // unbroken runs in GLFW's order: C is Key::a + 2. Keypad digits and F13 upwards fall through
    // to unknown.
    if (k >= GLFW_KEY_A && k <= GLFW_KEY_Z)
        return Key(int(Key::a) + (k - GLFW_KEY_A));
    if (k >= GLFW_KEY_0 && k <= GLFW_KEY_9)
        return Key(int(Key::n0) + (k - GLFW_KEY_0));
    if (k >= GLFW_KEY_F1 && k <= GLFW_KEY_F12)
        return Key(int(Key::f1) + (k - GLFW_KEY_F1));
    switch (k) {
        case GLFW_KEY_ESCAPE:
            return Key::escape;
        case GLFW_KEY_ENTER:
            return Key::enter;
        case GLFW_KEY_KP_ENTER:
            return Key::keypad_enter;
        case GLFW_KEY_TAB:
            return Key::tab;
        case GLFW_KEY_BACKSPACE:
            return Key::backspace;
        case GLFW_KEY_DELETE:
            return Key::del;
        case GLFW_KEY_INSERT:
            return Key::insert;
        case GLFW_KEY_UP:
            return Key::up;
        case GLFW_KEY_DOWN:
            return Key::down;
        case GLFW_KEY_LEFT:
            return Key::left;
        case GLFW_KEY_RIGHT:
            return Key::right;
        case GLFW_KEY_PAGE_UP:
            return Key::page_up;
        case GLFW_KEY_PAGE_DOWN:
            return Key::page_down;
        case GLFW_KEY_HOME:
            return Key::home;
        case GLFW_KEY_END:
            return Key::end;
        case GLFW_KEY_SPACE:
            return Key::space;
        default:
            return Key::unknown;
    }
}

Mods map_mods(int m) {
    // The values are positional and must follow the field order of Mods. The lock bits GLFW can
    // report are dropped.
    return Mods{(m & GLFW_MOD_CONTROL) != 0, (m & GLFW_MOD_SHIFT) != 0, (m & GLFW_MOD_ALT) != 0,
                (m & GLFW_MOD_SUPER) != 0};
}

}  // namespace dgui
