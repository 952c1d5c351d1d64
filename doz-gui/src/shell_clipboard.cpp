// The clipboard through the toolkit's window.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <string>

#include "shell_impl.hpp"

namespace dgui {

void Shell::set_clipboard(std::string_view text) {
    std::string s(text);
    glfwSetClipboardString(impl_->window, s.c_str());
}

}  // namespace dgui
