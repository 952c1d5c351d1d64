// The pointer shape: the program's request for the frame, else the toolkit's.

#include <imgui.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#undef Status  // Xlib macro; clashes with doz::Status

#include "shell_impl.hpp"

namespace dgui {

namespace {

// ImGui's request as ours; -1 hides the pointer.
int shape_of(ImGuiMouseCursor c) {
    switch (c) {
        case ImGuiMouseCursor_None:
            return -1;
        case ImGuiMouseCursor_TextInput:
            return int(PointerShape::text);
        case ImGuiMouseCursor_ResizeAll:
            return int(PointerShape::move);
        case ImGuiMouseCursor_ResizeNS:
            return int(PointerShape::resize_ns);
        case ImGuiMouseCursor_ResizeEW:
            return int(PointerShape::resize_ew);
        case ImGuiMouseCursor_ResizeNESW:
            return int(PointerShape::resize_nesw);
        case ImGuiMouseCursor_ResizeNWSE:
            return int(PointerShape::resize_nwse);
        case ImGuiMouseCursor_Hand:
            return int(PointerShape::hand);
        default:
            return int(PointerShape::arrow);
    }
}

}  // namespace

// After the app's frame: the program's shape, else ImGui's, defined on the window when
// it changed.
void apply_cursor(Shell::Impl& s) {
    ImGuiIO& io = ImGui::GetIO();
    int want = s.cursor_request     ? int(*s.cursor_request)
               : io.MouseDrawCursor ? -1
                                    : shape_of(ImGui::GetMouseCursor());
    s.cursor_request.reset();
    if (want == s.cursor_shown)
        return;
    Display* d = glfwGetX11Display();
    Window x = glfwGetX11Window(s.window);
    if (!d || !x)
        return;
    if (want < 0) {
        glfwSetInputMode(s.window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
    } else {
        // GLFW forgets a cursor defined behind its back when it shows the pointer again.
        if (s.cursor_shown == -1)
            glfwSetInputMode(s.window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        s.cursors.define(d, uint64_t(x), PointerShape(want));
    }
    s.cursor_shown = want;
}

void Shell::set_cursor(PointerShape shape) {
    impl_->cursor_request = shape;
}

}  // namespace dgui
