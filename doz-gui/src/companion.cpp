// Companion windows: frameless, click-through windows of the shell, drawn with their own
// toolkit context and the shell's renderer after each main frame.

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#undef Status  // Xlib macro; clashes with doz::Status

#include <algorithm>
#include <cfloat>

#include "ddesk/own_windows.hpp"
#include "ddesk/wm_state.hpp"
#include "shell_impl.hpp"

namespace dgui {

// Draws one companion with its own context and the shell's renderer objects (shared GL
// context: programs, buffers and the font texture are shared; the backend makes its
// vertex array per draw). The main context and window are current again after.
void render_companion(Shell::Impl& s, Companion::Impl& c) {
    ImGuiContext* main_ctx = ImGui::GetCurrentContext();
    ImGuiIO& mio = ImGui::GetIO();
    glfwMakeContextCurrent(c.window);
    ImGui::SetCurrentContext(c.context);
    ImGuiIO& io = ImGui::GetIO();
    // The shell may have baked the atlas again or swapped it.
    io.Fonts = mio.Fonts;
    io.FontDefault = mio.FontDefault;
    io.FontGlobalScale = mio.FontGlobalScale;
    io.BackendFlags = mio.BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset;
    const int fw = std::max(c.rect.w, 1), fh = std::max(c.rect.h, 1);
    io.DisplaySize = ImVec2(fw / s.scale, fh / s.scale);
    io.DisplayFramebufferScale = ImVec2(s.scale, s.scale);
    const double now = glfwGetTime();
    io.DeltaTime = now > c.last_time ? float(now - c.last_time) : 1e-4f;
    c.last_time = now;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    ImGui::NewFrame();
    if (c.draw)
        c.draw(CompanionFrame{{io.DisplaySize.x, io.DisplaySize.y}, s.scale, c.number++});
    ImGui::Render();
    glViewport(0, 0, fw, fh);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    io.BackendRendererUserData = mio.BackendRendererUserData;
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    io.BackendRendererUserData = nullptr;
    glfwSwapBuffers(c.window);
    ImGui::SetCurrentContext(main_ctx);
    glfwMakeContextCurrent(s.window);
}

void destroy_companion(Companion::Impl& c) {
    if (c.window) {
        remove_own_window(uint64_t(glfwGetX11Window(c.window)));
        glfwDestroyWindow(c.window);
        c.window = nullptr;
    }
    if (c.context) {
        // The atlas is the shell's: the context does not own it and leaves it alone.
        ImGui::DestroyContext(c.context);
        c.context = nullptr;
    }
}

doz::Result<std::unique_ptr<Companion>> Shell::create_companion(
    const std::string& title, std::function<void(const CompanionFrame&)> draw) {
    Impl& s = *impl_;
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    // The renderer draws with neither: without them the software driver keeps no depth and
    // stencil buffer of the window's size.
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, s.class_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, s.class_name.c_str());
    // Shares the shell's GL objects: the font texture and the renderer's programs.
    GLFWwindow* w = glfwCreateWindow(64, 64, title.c_str(), nullptr, s.window);
    if (!w) {
        return doz::fail(doz::ErrorKind::other,
                         std::string(kShellErrorPrefix) +
                             ": cannot create the companion window: " + g_glfw_error);
    }
    glfwMakeContextCurrent(w);
    glfwSwapInterval(0);
    glfwMakeContextCurrent(s.window);

    const uint64_t x = uint64_t(glfwGetX11Window(w));
    make_click_through(glfwGetX11Display(), x);

    ImGuiContext* main_ctx = ImGui::GetCurrentContext();
    const ImGuiStyle style = ImGui::GetStyle();
    ImGuiContext* ctx = ImGui::CreateContext(ImGui::GetIO().Fonts);
    ImGui::SetCurrentContext(ctx);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    ImGui::GetStyle() = style;
    ImGui::SetCurrentContext(main_ctx);

    std::unique_ptr<Companion> out(new Companion());
    out->impl_ = std::make_unique<Companion::Impl>();
    Companion::Impl& c = *out->impl_;
    c.shell = &s;
    c.window = w;
    c.context = ctx;
    c.draw = std::move(draw);
    c.last_time = glfwGetTime();
    s.companions.push_back(&c);
    add_own_window(x);
    return out;
}

Companion::~Companion() {
    if (!impl_ || !impl_->shell)
        return;
    Shell::Impl& s = *impl_->shell;
    s.companions.erase(std::remove(s.companions.begin(), s.companions.end(), impl_.get()),
                       s.companions.end());
    destroy_companion(*impl_);
    glfwMakeContextCurrent(s.window);
}

void Companion::show(IRect r) {
    Impl& c = *impl_;
    if (!c.window)
        return;
    r.w = std::max(r.w, 1);
    r.h = std::max(r.h, 1);
    if (c.shown && r == c.rect)
        return;
    if (!c.shown || r.x != c.rect.x || r.y != c.rect.y)
        glfwSetWindowPos(c.window, r.x, r.y);
    if (!c.shown || r.w != c.rect.w || r.h != c.rect.h)
        glfwSetWindowSize(c.window, r.w, r.h);
    if (!c.shown) {
        prepare_map(glfwGetX11Display(), glfwGetX11Window(c.window), true, true, false);
        glfwShowWindow(c.window);
    }
    c.rect = r;
    c.shown = true;
}

void Companion::hide() {
    Impl& c = *impl_;
    if (c.window && c.shown)
        glfwHideWindow(c.window);
    c.shown = false;
}

bool Companion::shown() const {
    return impl_->shown && impl_->window;
}

uint64_t Companion::native_id() const {
    return impl_->window ? uint64_t(glfwGetX11Window(impl_->window)) : 0;
}

}  // namespace dgui
