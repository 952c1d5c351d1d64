/*
 * Declares the GLFW translation and the modifier key codes; GLFW_INCLUDE_NONE keeps GLFW from
 * pulling in an OpenGL header.
 */
#pragma once
// Internal: GLFW's keys and modifiers as the program's.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "ddesk/input.hpp"
#include "toolkit_input.hpp"

namespace dgui {

Key map_key(int k);
Mods map_mods(int m);

// Left and right codes in pairs, ordered control, shift, alt, super.
constexpr ModifierKeys kGlfwModifiers{{GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL},
                                      {GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT},
                                      {GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT},
                                      {GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER}};

}  // namespace dgui
