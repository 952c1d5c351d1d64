// The window's GLFW callbacks: input goes to the event queue, window events stir the
// frame loop and forget the kept facts they change.

#include <backends/imgui_impl_glfw.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <string>

#include "key_map.hpp"
#include "shell_impl.hpp"

namespace dgui {

void on_glfw_error(int code, const char* text) {
    g_glfw_error = "GLFW error " + std::to_string(code) + ": " + (text ? text : "");
}

namespace {

Shell::Impl* impl_of(GLFWwindow* w) {
    return static_cast<Shell::Impl*>(glfwGetWindowUserPointer(w));
}

// Events are queued, not handed to ImGui here: the frame loop hands them out in slices
// that ImGui's per-frame state can show (see InputQueue).
// How long keys wait for a press the window system saw but has not delivered: a press
// that goes to no widget of ours (the window manager kept it) lets them go then.
constexpr double kPressWaitSecs = 1.0;

void on_key(GLFWwindow* w, int key, int scancode, int action, int mods) {
    Shell::Impl* s = impl_of(w);
    InputTimes::Stamp t;
    if (s->times)
        t = s->times->key(scancode, action != GLFW_RELEASE);
    // A press from long before is one the window manager kept for itself. One over the
    // window: the pointer is inside, or it left when the manager's grab took the press.
    const bool over_window =
        t.press_before && (s->pointer_inside || s->times->left_since(*t.press_before));
    if (over_window && t.server_ms - *t.press_before < uint32_t(kPressWaitSecs * 1000)) {
        s->input.hold_keyboard(*t.press_before);
        s->hold_until_secs = glfwGetTime() + kPressWaitSecs;
    }
    RawInput e = RawInput::key_event(
        KeyEvent{map_key(key), action != GLFW_RELEASE, action == GLFW_REPEAT, map_mods(mods)}, key,
        glfwGetTime());
    e.server_ms = t.server_ms;
    if (action != GLFW_RELEASE)
        s->last_key_ms = t.server_ms;
    s->input.push(std::move(e));
}

void on_char(GLFWwindow* w, unsigned int c) {
    Shell::Impl* s = impl_of(w);
    RawInput e = RawInput::text_event(char32_t(c), glfwGetTime());
    e.server_ms = s->last_key_ms;
    s->input.push(std::move(e));
}

void on_mouse_button(GLFWwindow* w, int button, int action, int mods) {
    Shell::Impl* s = impl_of(w);
    Vec2 at;
    if (s->event_pointer) {
        at = *s->event_pointer;
    } else {
        double x = 0, y = 0;
        glfwGetCursorPos(w, &x, &y);
        at = Vec2{float(x) / s->scale, float(y) / s->scale};
    }
    RawInput e =
        RawInput::button_event(button, action == GLFW_PRESS, at, map_mods(mods), glfwGetTime());
    if (s->times)
        e.server_ms = s->times->button(button, action == GLFW_PRESS).server_ms;
    s->input.push(std::move(e));
}

void on_scroll(GLFWwindow* w, double dx, double dy) {
    impl_of(w)->input.push(RawInput::wheel_event(Vec2{float(dx), float(dy)}, glfwGetTime()));
}

void on_drop(GLFWwindow* w, int count, const char** paths) {
    DropEvent e;
    for (int i = 0; i < count; ++i)
        e.paths.emplace_back(paths[i]);
    impl_of(w)->drops.push_back(std::move(e));
}

void on_focus(GLFWwindow* w, int focused) {
    impl_of(w)->stirred = true;
    // Keys no longer come here: none wait for a press.
    if (!focused)
        impl_of(w)->input.release_hold();
    impl_of(w)->has_focus.reset();
    ImGui_ImplGlfw_WindowFocusCallback(w, focused);
}
void on_enter(GLFWwindow* w, int entered) {
    Shell::Impl* s = impl_of(w);
    s->stirred = true;
    s->pointer_inside = entered != 0;
    if (!entered) {
        s->event_pointer.reset();
        s->input.push(RawInput::leave_event(glfwGetTime()));
    }
    ImGui_ImplGlfw_CursorEnterCallback(w, entered);
}
void on_cursor(GLFWwindow* w, double x, double y) {
    Shell::Impl* s = impl_of(w);
    s->stirred = true;
    s->event_pointer = Vec2{float(x) / s->scale, float(y) / s->scale};
    s->input.push(RawInput::move_event(*s->event_pointer, glfwGetTime()));
}
void on_move(GLFWwindow* w, int, int) {
    impl_of(w)->event_pointer.reset();
}
void on_refresh(GLFWwindow* w) {
    impl_of(w)->stirred = true;
    impl_of(w)->must_draw = true;
}
void on_resize(GLFWwindow* w, int, int) {
    impl_of(w)->stirred = true;
    impl_of(w)->must_draw = true;
    impl_of(w)->geometry.reset();
}
void on_iconify(GLFWwindow* w, int iconified) {
    impl_of(w)->iconified = iconified != 0;
    impl_of(w)->stirred = true;
    impl_of(w)->must_draw = true;
    impl_of(w)->geometry.reset();
}

}  // namespace

void install_shell_callbacks(GLFWwindow* window) {
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);
    glfwSetMouseButtonCallback(window, on_mouse_button);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetDropCallback(window, on_drop);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetCursorEnterCallback(window, on_enter);
    glfwSetCursorPosCallback(window, on_cursor);
    glfwSetWindowPosCallback(window, on_move);
    glfwSetWindowRefreshCallback(window, on_refresh);
    glfwSetFramebufferSizeCallback(window, on_resize);
    glfwSetWindowIconifyCallback(window, on_iconify);
}

}  // namespace dgui
