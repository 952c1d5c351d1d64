// The window shell over GLFW and OpenGL 3 with the ImGui GLFW/GL3 backends: making the
// window and its renderer, placing and showing it. The callbacks, the kept desktop facts,
// the frame loop, the pointer shapes and the companions are sources of their own.

#include "dgui/window.hpp"

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status  // Xlib macro; clashes with doz::Status

#include <algorithm>
#include <cmath>

#include "ddesk/wm_state.hpp"
#include "dgui/texture.hpp"
#include "doz/ahead.hpp"
#include "font_texture.hpp"
#include "shell_impl.hpp"
#include "texture_backend.hpp"

namespace dgui {

std::string g_glfw_error;
std::atomic<bool> g_woken{false};
ConnectionLoss g_display_loss;

namespace {

// A window made hidden draws one quad of the font texture while unmapped, where the server
// drops it: the software renderer compiles the shader its frames need, and its next draw
// takes the window's size then. Otherwise the first showing compiles, and draws at the size
// the window was made with and once more at its own.
void warm_renderer(int fb_w, int fb_h) {
    ImDrawList list(ImGui::GetDrawListSharedData());
    list._ResetForNewFrame();
    list.PushClipRect(ImVec2(0, 0), ImVec2(float(fb_w), float(fb_h)));
    list.PushTextureID(ImGui::GetIO().Fonts->TexID);
    list.AddRectFilled(ImVec2(0, 0), ImVec2(1, 1), IM_COL32(255, 255, 255, 0));
    ImDrawList* lists[] = {&list};
    ImDrawData dd;
    dd.Valid = true;
    dd.CmdLists = lists;
    dd.CmdListsCount = 1;
    dd.TotalVtxCount = list.VtxBuffer.Size;
    dd.TotalIdxCount = list.IdxBuffer.Size;
    dd.DisplaySize = ImVec2(float(fb_w), float(fb_h));
    dd.FramebufferScale = ImVec2(1, 1);
    glViewport(0, 0, fb_w, fb_h);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(&dd);
    glfwSwapBuffers(glfwGetCurrentContext());
}

}  // namespace

doz::Result<std::unique_ptr<Shell>> Shell::create(const WindowOptions& o, FontOptions font_opts) {
    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) {
        return doz::fail(doz::ErrorKind::other, "cannot open the display: " + g_glfw_error);
    }
    // The toolkit's wait would spin on the dead connection until its time-out.
    g_display_loss.watch(glfwGetX11Display(), [] { glfwPostEmptyEvent(); });
    std::unique_ptr<Shell> shell(new Shell());
    shell->impl_ = std::make_unique<Impl>();
    Impl& s = *shell->impl_;

    // The toolkit's context comes first: the fonts are found and baked into its atlas on a
    // thread of their own while the window and its GL context are made, most of the
    // start-up's time with a software GL driver.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // The backend has no diagonal or move cursors on GLFW 3.3: the shell sets the shapes.
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    ImGui::StyleColorsLight();
    const float min_scale = std::isfinite(o.min_scale) ? std::max(o.min_scale, 0.0f) : 0.0f;
    float font_scale = 1;
    if (GLFWmonitor* m = glfwGetPrimaryMonitor()) {
        float mx = 1, my = 1;
        glfwGetMonitorContentScale(m, &mx, &my);
        font_scale = mx > 0 ? mx : 1.0f;
    }
    font_scale = std::max(font_scale, min_scale);
    doz::Ahead<std::unique_ptr<Fonts>> fonts(
        "dgui-fonts",
        [opts = std::move(font_opts), font_scale] { return Fonts::create(opts, font_scale); });

    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    // The renderer draws with neither: without them the software driver keeps no depth and
    // stencil buffer of the window's size.
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_RESIZABLE, o.resizable ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, o.decorated ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, o.always_on_top ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, o.transparent ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // Showing focuses only where the shell asks for it (show_at, not place).
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
    std::string cls = o.app_name.empty() ? o.title : o.app_name;
    glfwWindowHintString(GLFW_X11_CLASS_NAME, cls.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, cls.c_str());

    auto clamp_dim = [](float v) {
        if (!std::isfinite(v) || v < 1.0f)
            return 1;
        return v > 16384.0f ? 16384 : int(std::lround(v));
    };
    // A window larger than the screen could not be reached; keep it within the work area.
    int width = clamp_dim(o.inner_size.x), height = clamp_dim(o.inner_size.y);
    if (GLFWmonitor* m = glfwGetPrimaryMonitor()) {
        int wx = 0, wy = 0, ww = 0, wh = 0;
        float mx = 1, my = 1;
        glfwGetMonitorWorkarea(m, &wx, &wy, &ww, &wh);
        glfwGetMonitorContentScale(m, &mx, &my);
        if (mx <= 0)
            mx = 1;
        if (my <= 0)
            my = 1;
        if (ww > 0)
            width = std::min(width, std::max(1, int(ww / mx)));
        if (wh > 0)
            height = std::min(height, std::max(1, int(wh / my)));
    }
    s.window = glfwCreateWindow(width, height, o.title.c_str(), nullptr, nullptr);
    if (!s.window) {
        std::string err = g_glfw_error;
        fonts.take().reset();
        ImGui::DestroyContext();
        glfwTerminate();
        shell->impl_.reset();
        return doz::fail(doz::ErrorKind::other, "cannot create the window: " + err);
    }
    glfwSetWindowUserPointer(s.window, &s);
    s.class_name = cls;
    s.above = o.always_on_top;
    s.skip_taskbar = !o.taskbar;
    s.resizable = o.resizable;
    s.min_scale = min_scale;
    float sx = 1, sy = 1;
    glfwGetWindowContentScale(s.window, &sx, &sy);
    s.scale = std::max(sx > 0 ? sx : 1.0f, s.min_scale);
    if (o.min_size) {
        glfwSetWindowSizeLimits(s.window, clamp_dim(o.min_size->x * s.scale),
                                clamp_dim(o.min_size->y * s.scale), GLFW_DONT_CARE, GLFW_DONT_CARE);
    }
    if (o.icon_width > 0 && o.icon_height > 0 &&
        o.icon_rgba.size() == size_t(o.icon_width) * o.icon_height * 4) {
        GLFWimage img{o.icon_width, o.icon_height, const_cast<unsigned char*>(o.icon_rgba.data())};
        glfwSetWindowIcon(s.window, 1, &img);
    }
    if (!o.taskbar) {
        add_wm_states(glfwGetX11Display(), glfwGetX11Window(s.window),
                      {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    }
    add_own_window(uint64_t(glfwGetX11Window(s.window)));
    if (o.position)
        glfwSetWindowPos(s.window, o.position->x, o.position->y);

    glfwMakeContextCurrent(s.window);
    glfwSwapInterval(0);

    install_shell_callbacks(s.window);
    s.times = InputTimes::watch(uint64_t(glfwGetX11Window(s.window)));
    // Every window answers drags through our target, also for sources that ignore its
    // proxy: GLFW's own answer reports a drop as failed or done at random. Only a window
    // that asked for the hover needs it to start; the others fall back to GLFW's.
    {
        auto target = DropTarget::create(uint64_t(glfwGetX11Window(s.window)), [] {
            g_woken = true;
            Shell::wake();
        });
        if (target) {
            (*target)->take_messages_from(glfwGetX11Display());
            s.drop_target = std::move(*target);
        } else if (o.file_drag_hover) {
            return doz::fail(target.error().with_context("cannot accept file drags"));
        }
        s.drag_hover = o.file_drag_hover;
    }
    // The backends write into the toolkit's context: the fonts are done with it first. A
    // window whose scale differs from the monitor's gets its fonts rebaked by the first
    // frame, as after any change of scale.
    shell->fonts_ = fonts.take();
    s.imgui_glfw = ImGui_ImplGlfw_InitForOpenGL(s.window, false);
    s.imgui_gl = ImGui_ImplOpenGL3_Init("#version 130");
    if (!s.imgui_glfw || !s.imgui_gl) {
        return doz::fail(doz::ErrorKind::other, "cannot start the renderer: " + g_glfw_error);
    }
    set_texture_renderer(true);

    set_fonts(shell->fonts_.get());
    create_renderer_objects();
    upload_font_atlas(*ImGui::GetIO().Fonts);
    note_texture_upload();
    // A glyph bake finished off the GUI thread: the next frame swaps the atlas in.
    shell->fonts_->set_on_ready([] {
        g_woken = true;
        Shell::wake();
    });

    glfwSetMonitorCallback(on_monitor);
    // The window must exist on the server before another connection selects its events.
    if (Display* d = glfwGetX11Display()) {
        XSync(d, False);
        if (auto watch = DisplayWatch::create(DisplayString(d), glfwGetX11Window(s.window)))
            s.watch = std::move(*watch);
    }
    glfwGetFramebufferSize(s.window, &s.fb_w, &s.fb_h);
    s.toolkit_time = glfwGetTime();
    if (!o.visible)
        warm_renderer(s.fb_w, s.fb_h);
    if (o.visible) {
        prepare_map(glfwGetX11Display(), glfwGetX11Window(s.window), s.above, s.skip_taskbar, true);
        glfwShowWindow(s.window);
        glfwFocusWindow(s.window);
        s.shown = true;
    }
    return shell;
}

Shell::~Shell() {
    if (!impl_)
        return;
    impl_->drop_target.reset();  // takes its redirection off the window while it exists
    impl_->times.reset();        // its hooks are the connection's
    // Companions left alive lose their windows here; their handles stay inert.
    for (Companion::Impl* c : impl_->companions) {
        destroy_companion(*c);
        c->shell = nullptr;
    }
    impl_->companions.clear();
    if (impl_->window)
        glfwMakeContextCurrent(impl_->window);
    set_fonts(nullptr);
    fonts_.reset();  // joins the glyph worker before the context goes
    free_dropped_textures();
    if (impl_->imgui_gl)
        ImGui_ImplOpenGL3_Shutdown();
    if (impl_->imgui_glfw)
        ImGui_ImplGlfw_Shutdown();
    if (ImGui::GetCurrentContext())
        ImGui::DestroyContext();
    set_texture_renderer(false);
    if (impl_->window)
        remove_own_window(uint64_t(glfwGetX11Window(impl_->window)));
    // With the display gone the toolkit's teardown would only talk to no one.
    if (g_display_loss.lost())
        return;
    if (Display* d = glfwGetX11Display())
        impl_->cursors.free(d);
    if (impl_->window)
        glfwDestroyWindow(impl_->window);
    glfwTerminate();
}

std::optional<IRect> Shell::window_rect() const {
    if (!visible())
        return std::nullopt;
    return window_geometry(*impl_);
}

bool Shell::visible() const {
    return impl_->shown && !impl_->iconified;
}

bool Shell::focused() const {
    return visible() && window_focused(*impl_);
}

namespace {

// Moves and sizes a shown window in one request, so that no step of an animation shows it
// at its new size in the old place. A window of fixed size has its size as its only one,
// and the window manager applies new bounds at once, where the window stands: the bounds
// admit any size while it is placed and fix the new size only at the next frame, once the
// manager has taken the request (fix_placed_size).
void set_size_bounds(Display* d, Window x, int min_w, int min_h, int max_w, int max_h) {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints)
        return;
    hints->flags = PMinSize | PMaxSize | PWinGravity;
    hints->min_width = min_w;
    hints->min_height = min_h;
    hints->max_width = max_w;
    hints->max_height = max_h;
    hints->win_gravity = StaticGravity;
    XSetWMNormalHints(d, x, hints);
    XFree(hints);
}

void move_resize(Shell::Impl& s, IRect r) {
    Display* d = glfwGetX11Display();
    const Window x = glfwGetX11Window(s.window);
    constexpr int kAnySize = 1 << 15;
    if (!s.resizable && !s.size_to_fix)
        set_size_bounds(d, x, 1, 1, kAnySize, kAnySize);
    XMoveResizeWindow(d, x, r.x, r.y, unsigned(r.w), unsigned(r.h));
    if (!s.resizable)
        s.size_to_fix = IPoint{r.w, r.h};
    XFlush(d);
}

// A window manager places a window that maps without a position of the user's as it sees
// fit (openbox centres it) and only then moves it where it was asked: the window would
// first show there and jump. The position is the user's, for the map to keep it.
void keep_position_at_map(Display* d, Window x, IRect r) {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints)
        return;
    long supplied = 0;
    if (!XGetWMNormalHints(d, x, hints, &supplied))
        hints->flags = 0;
    hints->flags |= USPosition | PPosition;
    hints->x = r.x;
    hints->y = r.y;
    XSetWMNormalHints(d, x, hints);
    XFree(hints);
}

// Restores an iconified window and gives it the rectangle. A hidden window gets its states
// and whether the window manager may focus it before it maps; `activate` shows it in any
// case.
void move_and_show(Shell::Impl& s, IRect r, bool activate) {
    GLFWwindow* w = s.window;
    r.w = std::max(r.w, 1);
    r.h = std::max(r.h, 1);
    if (glfwGetWindowAttrib(w, GLFW_ICONIFIED)) {
        glfwRestoreWindow(w);
        s.iconified = false;
    }
    if (s.shown && !s.iconified) {
        move_resize(s, r);
    } else {
        glfwSetWindowPos(w, r.x, r.y);
        glfwSetWindowSize(w, r.w, r.h);
    }
    if (!s.shown) {
        keep_position_at_map(glfwGetX11Display(), glfwGetX11Window(w), r);
        prepare_map(glfwGetX11Display(), glfwGetX11Window(w), s.above, s.skip_taskbar, activate);
    }
    if (activate || !s.shown)
        glfwShowWindow(w);
    s.shown = true;
    s.iconified = false;
    s.geometry.reset();
}

}  // namespace

void fix_placed_size(Shell::Impl& s) {
    if (!s.size_to_fix || g_display_loss.lost())
        return;
    set_size_bounds(glfwGetX11Display(), glfwGetX11Window(s.window), s.size_to_fix->x,
                    s.size_to_fix->y, s.size_to_fix->x, s.size_to_fix->y);
    s.size_to_fix.reset();
}

void Shell::show_at(IRect r) {
    move_and_show(*impl_, r, true);
    focus();
}

void Shell::place(IRect r) {
    move_and_show(*impl_, r, false);
}

void Shell::raise() {
    raise_window(glfwGetX11Display(), uint64_t(glfwGetX11Window(impl_->window)));
}

void Shell::focus() {
    impl_->has_focus.reset();
    if (!ask_activation(glfwGetX11Display(), uint64_t(glfwGetX11Window(impl_->window))))
        glfwFocusWindow(impl_->window);
}

uint64_t Shell::native_id() const {
    return uint64_t(glfwGetX11Window(impl_->window));
}

void Shell::park() {
    glfwHideWindow(impl_->window);
    impl_->shown = false;
    impl_->geometry.reset();
    impl_->must_draw = true;
}

float Shell::scale() const {
    return impl_->scale;
}

void Shell::set_points_per_pixel(float scale) {
    impl_->program_scale = std::isfinite(scale) && scale > 0 ? std::clamp(scale, 0.25f, 8.0f) : 0;
}

}  // namespace dgui
