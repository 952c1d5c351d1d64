// Window shell over GLFW and OpenGL 3 with the ImGui GLFW/GL3 backends.
//
// Sections: key mapping, callbacks (event list and ImGui forwarding), Shell::create,
// the frame loop, window and desktop queries.

#include "dgui/window.hpp"

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status  // Xlib macro; clashes with doz::Status

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <set>

#include "dgui/texture.hpp"
#include "dgui/xdnd.hpp"
#include "texture_backend.hpp"

namespace dgui {

struct Shell::Impl {
    GLFWwindow* window = nullptr;
    bool imgui_glfw = false;
    bool imgui_gl = false;
    FrameInput pending;                  // events since the last frame
    std::set<int> pressed_in_batch;      // keys pressed since the last frame
    std::vector<int> deferred_releases;  // handed to ImGui one frame late
    int requested_ms = -1;               // earliest redraw asked for in this frame
    bool stirred = false;                // a window event that needs a frame now
    uint64_t frame_number = 0;
    float scale = 1.0f;
    // Kept from show, park and the window manager's callbacks so that a frame of an
    // off-screen window asks the display server nothing.
    bool shown = false;
    bool iconified = false;
    int fb_w = 0, fb_h = 0;  // framebuffer size at the last frame on screen
    double last_time = 0;    // glfwGetTime at the last frame
    std::unique_ptr<DropTarget> drop_target;  // with WindowOptions::file_drag_hover
};

namespace {

std::string g_glfw_error;          // last GLFW error text, main thread
std::atomic<bool> g_woken{false};  // set by Shell::wake from any thread

void on_glfw_error(int code, const char* text) {
    g_glfw_error = "GLFW error " + std::to_string(code) + ": " + (text ? text : "");
}

// ---- key mapping ------------------------------------------------------------------------

Key map_key(int k) {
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
    return Mods{(m & GLFW_MOD_CONTROL) != 0, (m & GLFW_MOD_SHIFT) != 0, (m & GLFW_MOD_ALT) != 0,
                (m & GLFW_MOD_SUPER) != 0};
}

// ---- callbacks --------------------------------------------------------------------------

Shell::Impl* impl_of(GLFWwindow* w) {
    return static_cast<Shell::Impl*>(glfwGetWindowUserPointer(w));
}

void on_key(GLFWwindow* w, int key, int scancode, int action, int mods) {
    Shell::Impl* s = impl_of(w);
    s->pending.events.push_back(
        KeyEvent{map_key(key), action != GLFW_RELEASE, action == GLFW_REPEAT, map_mods(mods)});
    if (action == GLFW_PRESS)
        s->pressed_in_batch.insert(key);
    // A press and release inside one frame would leave ImGui's key state unchanged: the
    // release reaches ImGui one frame later.
    if (action == GLFW_RELEASE && s->pressed_in_batch.count(key)) {
        s->deferred_releases.push_back(key);
        return;
    }
    ImGui_ImplGlfw_KeyCallback(w, key, scancode, action, mods);
}

void on_char(GLFWwindow* w, unsigned int c) {
    impl_of(w)->pending.events.push_back(CharEvent{char32_t(c)});
    ImGui_ImplGlfw_CharCallback(w, c);
}

void on_mouse_button(GLFWwindow* w, int button, int action, int mods) {
    Shell::Impl* s = impl_of(w);
    double x = 0, y = 0;
    glfwGetCursorPos(w, &x, &y);
    MouseButton b = button == GLFW_MOUSE_BUTTON_RIGHT    ? MouseButton::secondary
                    : button == GLFW_MOUSE_BUTTON_MIDDLE ? MouseButton::middle
                                                         : MouseButton::primary;
    s->pending.events.push_back(MouseButtonEvent{
        b, action == GLFW_PRESS, Vec2{float(x) / s->scale, float(y) / s->scale}, map_mods(mods)});
    ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods);
}

void on_scroll(GLFWwindow* w, double dx, double dy) {
    constexpr float kPointsPerLine = 40.0f;
    Vec2 d{float(dx) * kPointsPerLine, float(dy) * kPointsPerLine};
    if (std::fabs(d.x) >= kWheelDeadZone || std::fabs(d.y) >= kWheelDeadZone) {
        impl_of(w)->pending.events.push_back(WheelEvent{d});
    }
    ImGui_ImplGlfw_ScrollCallback(w, dx, dy);
}

void on_drop(GLFWwindow* w, int count, const char** paths) {
    DropEvent e;
    for (int i = 0; i < count; ++i)
        e.paths.emplace_back(paths[i]);
    impl_of(w)->pending.events.push_back(std::move(e));
}

void on_focus(GLFWwindow* w, int focused) {
    impl_of(w)->stirred = true;
    ImGui_ImplGlfw_WindowFocusCallback(w, focused);
}
void on_enter(GLFWwindow* w, int entered) {
    impl_of(w)->stirred = true;
    ImGui_ImplGlfw_CursorEnterCallback(w, entered);
}
void on_cursor(GLFWwindow* w, double, double) {
    impl_of(w)->stirred = true;
}
void on_refresh(GLFWwindow* w) {
    impl_of(w)->stirred = true;
}
void on_resize(GLFWwindow* w, int, int) {
    impl_of(w)->stirred = true;
}
void on_iconify(GLFWwindow* w, int iconified) {
    impl_of(w)->iconified = iconified != 0;
    impl_of(w)->stirred = true;
}

void set_skip_taskbar(GLFWwindow* w) {
    Display* d = glfwGetX11Display();
    Window x = glfwGetX11Window(w);
    if (!d || !x)
        return;
    Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    Atom atoms[2] = {XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False),
                     XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", False)};
    XChangeProperty(d, x, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms), 2);
    XFlush(d);
}

}  // namespace

// ---- Shell::create ----------------------------------------------------------------------

doz::Result<std::unique_ptr<Shell>> Shell::create(const WindowOptions& o, FontOptions font_opts) {
    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) {
        return doz::fail(doz::ErrorKind::other, "cannot open the display: " + g_glfw_error);
    }
    std::unique_ptr<Shell> shell(new Shell());
    shell->impl_ = std::make_unique<Impl>();
    Impl& s = *shell->impl_;

    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, o.resizable ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, o.decorated ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, o.always_on_top ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, o.transparent ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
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
        glfwTerminate();
        shell->impl_.reset();
        return doz::fail(doz::ErrorKind::other, "cannot create the window: " + err);
    }
    glfwSetWindowUserPointer(s.window, &s);
    float sx = 1, sy = 1;
    glfwGetWindowContentScale(s.window, &sx, &sy);
    s.scale = sx > 0 ? sx : 1.0f;
    if (o.min_size) {
        glfwSetWindowSizeLimits(s.window, clamp_dim(o.min_size->x * s.scale),
                                clamp_dim(o.min_size->y * s.scale), GLFW_DONT_CARE, GLFW_DONT_CARE);
    }
    if (o.icon_width > 0 && o.icon_height > 0 &&
        o.icon_rgba.size() == size_t(o.icon_width) * o.icon_height * 4) {
        GLFWimage img{o.icon_width, o.icon_height, const_cast<unsigned char*>(o.icon_rgba.data())};
        glfwSetWindowIcon(s.window, 1, &img);
    }
    if (!o.taskbar)
        set_skip_taskbar(s.window);
    if (o.position)
        glfwSetWindowPos(s.window, o.position->x, o.position->y);

    glfwMakeContextCurrent(s.window);
    glfwSwapInterval(0);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsLight();

    glfwSetKeyCallback(s.window, on_key);
    glfwSetCharCallback(s.window, on_char);
    glfwSetMouseButtonCallback(s.window, on_mouse_button);
    glfwSetScrollCallback(s.window, on_scroll);
    glfwSetDropCallback(s.window, on_drop);
    glfwSetWindowFocusCallback(s.window, on_focus);
    glfwSetCursorEnterCallback(s.window, on_enter);
    glfwSetCursorPosCallback(s.window, on_cursor);
    glfwSetWindowRefreshCallback(s.window, on_refresh);
    glfwSetFramebufferSizeCallback(s.window, on_resize);
    glfwSetWindowIconifyCallback(s.window, on_iconify);
    // The hover needs the drag protocol itself; sources that ignore the proxy still
    // reach the drop callback above.
    if (o.file_drag_hover) {
        auto target = DropTarget::create(uint64_t(glfwGetX11Window(s.window)), [] {
            g_woken = true;
            Shell::wake();
        });
        if (!target)
            return doz::fail(target.error().with_context("cannot accept file drags"));
        s.drop_target = std::move(*target);
    }
    s.imgui_glfw = ImGui_ImplGlfw_InitForOpenGL(s.window, false);
    s.imgui_gl = ImGui_ImplOpenGL3_Init("#version 130");
    if (!s.imgui_glfw || !s.imgui_gl) {
        return doz::fail(doz::ErrorKind::other, "cannot start the renderer: " + g_glfw_error);
    }
    set_texture_renderer(true);

    shell->fonts_ = Fonts::create(std::move(font_opts), s.scale);
    set_fonts(shell->fonts_.get());

    glfwGetFramebufferSize(s.window, &s.fb_w, &s.fb_h);
    s.last_time = glfwGetTime();
    if (o.visible) {
        glfwShowWindow(s.window);
        s.shown = true;
    }
    return shell;
}

Shell::~Shell() {
    if (!impl_)
        return;
    impl_->drop_target.reset();  // takes its redirection off the window while it exists
    set_fonts(nullptr);
    free_dropped_textures();
    if (impl_->imgui_gl)
        ImGui_ImplOpenGL3_Shutdown();
    if (impl_->imgui_glfw)
        ImGui_ImplGlfw_Shutdown();
    if (ImGui::GetCurrentContext())
        ImGui::DestroyContext();
    set_texture_renderer(false);
    if (impl_->window)
        glfwDestroyWindow(impl_->window);
    glfwTerminate();
}

// ---- the frame loop ---------------------------------------------------------------------

void Shell::run(const std::function<std::unique_ptr<App>(Shell&)>& make_app) {
    Impl& s = *impl_;
    std::unique_ptr<App> app = make_app(*this);
    int next_ms = 0;
    for (;;) {
        // Wait for the requested time, or until input or a window event needs a frame.
        // Other traffic on the display connection (the driver's own events) must not
        // run frames early.
        if (next_ms > 0) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(next_ms);
            for (;;) {
                auto left = deadline - std::chrono::steady_clock::now();
                if (left <= std::chrono::steady_clock::duration::zero())
                    break;
                glfwWaitEventsTimeout(std::chrono::duration<double>(left).count());
                if (!s.pending.events.empty() || s.stirred || g_woken.exchange(false) ||
                    glfwWindowShouldClose(s.window)) {
                    break;
                }
            }
        } else {
            glfwPollEvents();
        }
        s.stirred = false;

        float sx = 1, sy = 1;
        glfwGetWindowContentScale(s.window, &sx, &sy);
        s.scale = sx > 0 ? sx : 1.0f;
        if (fonts_->rebuild_if_needed(s.scale)) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }

        Frame frame;
        frame.input = std::move(s.pending);
        s.pending = FrameInput{};
        if (s.drop_target) {
            DropState drag = s.drop_target->take();
            for (auto& paths : drag.drops)
                frame.input.events.push_back(DropEvent{std::move(paths)});
            if (drag.hovering)
                frame.drag_over = Vec2{drag.in_window.x / s.scale, drag.in_window.y / s.scale};
        }
        s.pressed_in_batch.clear();
        frame.close_requested = glfwWindowShouldClose(s.window);
        frame.scale = s.scale;
        frame.number = s.frame_number++;
        s.requested_ms = -1;

        const bool on_screen = visible();
        frame.visible = on_screen;
        ImGui_ImplOpenGL3_NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        const double now = glfwGetTime();
        if (on_screen) {
            ImGui_ImplGlfw_NewFrame();
            glfwGetFramebufferSize(s.window, &s.fb_w, &s.fb_h);
            if (io.MousePos.x > -FLT_MAX)
                io.MousePos = ImVec2(io.MousePos.x / s.scale, io.MousePos.y / s.scale);
        } else {
            // Off screen: no pointer, no buttons, the last known size, and none of the
            // backend's display round trips (sizes, focus, pointer, cursor).
            io.DeltaTime = now > s.last_time ? float(now - s.last_time) : 1e-4f;
            io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
            for (bool& down : io.MouseDown)
                down = false;
        }
        s.last_time = now;
        io.DisplaySize = ImVec2(s.fb_w / s.scale, s.fb_h / s.scale);
        io.DisplayFramebufferScale = ImVec2(s.scale, s.scale);
        frame.size = {io.DisplaySize.x, io.DisplaySize.y};
        ImGui::NewFrame();
        // Releases held back from the previous batch take effect after this frame's presses.
        for (int key : std::exchange(s.deferred_releases, {})) {
            if (key >= 0 && key < int(IM_ARRAYSIZE(io.KeysDown)))
                io.KeysDown[key] = false;
        }

        app->frame(*this, frame);

        // A parked (unmapped) window is not drawn; one shown during the frame is.
        const bool shown_now = visible();
        if (shown_now) {
            ImGui::Render();
            if (!on_screen)
                glfwGetFramebufferSize(s.window, &s.fb_w, &s.fb_h);
            glViewport(0, 0, s.fb_w, s.fb_h);
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glfwSwapBuffers(s.window);
        } else {
            ImGui::EndFrame();
        }
        free_dropped_textures();

        if (glfwWindowShouldClose(s.window))
            break;

        next_ms = s.requested_ms < 0 ? 1000 : s.requested_ms;
        // Input changes hover and active state, which ImGui shows one frame later.
        if (!frame.input.empty())
            next_ms = std::min(next_ms, 16);
        // Just shown: the next frame follows at once with the pointer and the real size.
        if (!s.deferred_releases.empty() || (shown_now && !on_screen))
            next_ms = 0;
        if (next_ms == 0)
            next_ms = -1;
    }
    app.reset();
}

void Shell::request_redraw_after(int ms) {
    ms = std::max(ms, 1);
    if (impl_->requested_ms < 0 || ms < impl_->requested_ms)
        impl_->requested_ms = ms;
}

void Shell::wake() {
    glfwPostEmptyEvent();
}

void Shell::cancel_close() {
    glfwSetWindowShouldClose(impl_->window, GLFW_FALSE);
}
void Shell::request_close() {
    glfwSetWindowShouldClose(impl_->window, GLFW_TRUE);
}

// ---- window and desktop queries ---------------------------------------------------------

std::optional<IRect> Shell::window_rect() const {
    if (!visible())
        return std::nullopt;
    IRect r;
    glfwGetWindowPos(impl_->window, &r.x, &r.y);
    glfwGetWindowSize(impl_->window, &r.w, &r.h);
    return r;
}

bool Shell::visible() const {
    return impl_->shown && !impl_->iconified;
}

bool Shell::focused() const {
    return visible() && glfwGetWindowAttrib(impl_->window, GLFW_FOCUSED) != 0;
}

void Shell::show_at(IRect r) {
    GLFWwindow* w = impl_->window;
    if (glfwGetWindowAttrib(w, GLFW_ICONIFIED))
        glfwRestoreWindow(w);
    glfwSetWindowPos(w, r.x, r.y);
    glfwSetWindowSize(w, std::max(r.w, 1), std::max(r.h, 1));
    glfwShowWindow(w);
    glfwFocusWindow(w);
    impl_->shown = true;
    impl_->iconified = false;
}

void Shell::park() {
    glfwHideWindow(impl_->window);
    impl_->shown = false;
}

float Shell::scale() const {
    return impl_->scale;
}

namespace {

struct MonitorRects {
    IRect full;
    IRect work;
};

std::vector<MonitorRects> monitors() {
    std::vector<MonitorRects> out;
    int n = 0;
    GLFWmonitor** ms = glfwGetMonitors(&n);
    for (int i = 0; i < n; ++i) {
        MonitorRects m;
        glfwGetMonitorPos(ms[i], &m.full.x, &m.full.y);
        if (const GLFWvidmode* mode = glfwGetVideoMode(ms[i])) {
            m.full.w = mode->width;
            m.full.h = mode->height;
        }
        glfwGetMonitorWorkarea(ms[i], &m.work.x, &m.work.y, &m.work.w, &m.work.h);
        if (m.work.w <= 0 || m.work.h <= 0)
            m.work = m.full;
        out.push_back(m);
    }
    return out;
}

long long distance2(IRect r, IPoint p) {
    long long dx = p.x < r.x ? r.x - p.x : (p.x >= r.x + r.w ? p.x - (r.x + r.w - 1) : 0);
    long long dy = p.y < r.y ? r.y - p.y : (p.y >= r.y + r.h ? p.y - (r.y + r.h - 1) : 0);
    return dx * dx + dy * dy;
}

}  // namespace

bool Shell::rect_on_monitor(IRect r) const {
    for (const auto& m : monitors()) {
        if (m.full.intersects(r))
            return true;
    }
    return false;
}

std::optional<IRect> Shell::work_area_near(IPoint p) const {
    std::optional<IRect> best;
    long long best_d = LLONG_MAX;
    for (const auto& m : monitors()) {
        long long d = distance2(m.full, p);
        if (d < best_d) {
            best_d = d;
            best = m.work;
        }
    }
    return best;
}

std::optional<IPoint> Shell::cursor_pos() const {
    Display* d = glfwGetX11Display();
    if (!d)
        return std::nullopt;
    Window root = DefaultRootWindow(d), child = 0, r = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(d, root, &r, &child, &rx, &ry, &wx, &wy, &mask))
        return std::nullopt;
    return IPoint{rx, ry};
}

IRect Shell::primary_screen() const {
    IRect r{0, 0, 1920, 1080};
    if (GLFWmonitor* m = glfwGetPrimaryMonitor()) {
        glfwGetMonitorPos(m, &r.x, &r.y);
        if (const GLFWvidmode* mode = glfwGetVideoMode(m)) {
            r.w = mode->width;
            r.h = mode->height;
        }
    }
    return r;
}

void Shell::set_clipboard(std::string_view text) {
    std::string s(text);
    glfwSetClipboardString(impl_->window, s.c_str());
}

}  // namespace dgui
