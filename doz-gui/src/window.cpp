// Window shell over GLFW and OpenGL 3 with the ImGui GLFW/GL3 backends.
//
// Index of sections:
//   [SECTION] Key mapping
//   [SECTION] Callbacks (event list and ImGui forwarding)
//   [SECTION] Kept desktop facts
//   [SECTION] Window manager states
//   [SECTION] Own windows: the list
//   [SECTION] Pointer shapes
//   [SECTION] Companions: drawing
//   [SECTION] Shell::create
//   [SECTION] The frame loop
//   [SECTION] Window and desktop queries
//   [SECTION] Companions: creation and frames
//   [SECTION] Own windows: list access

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
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>
#undef Status  // Xlib macro; clashes with doz::Status

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "blur_x11.hpp"
#include "dgui/input_queue.hpp"
#include "dgui/texture.hpp"
#include "dgui/xconn_loss.hpp"
#include "dgui/xdnd.hpp"
#include "display_watch.hpp"
#include "doz/ahead.hpp"
#include "font_texture.hpp"
#include "texture_backend.hpp"
#include "toolkit_input.hpp"

namespace dgui {

struct Shell::Impl {
    GLFWwindow* window = nullptr;
    bool imgui_glfw = false;
    bool imgui_gl = false;
    // Input since the last frame, handed to ImGui and the program in slices (see
    // InputQueue); drops go to the program only.
    InputQueue input;
    std::vector<DropEvent> drops;
    ToolkitInputState toolkit;
    double toolkit_time = 0;           // ImGui's clock: event times while catching up
    std::optional<Vec2> last_pointer;  // in points, as ImGui last saw it
    int requested_ms = -1;             // earliest redraw asked for in this frame
    bool stirred = false;              // a window event that needs a frame now
    uint64_t frame_number = 0;
    float scale = 1.0f;
    // Kept from show, park and the window manager's callbacks so that a frame of an
    // off-screen window asks the display server nothing.
    bool shown = false;
    bool iconified = false;
    int fb_w = 0, fb_h = 0;  // framebuffer size at the last frame on screen
    // The scale: the program's when set, else the desktop's, never below the floor.
    float program_scale = 0.0f;
    float min_scale = 0.0f;
    // States asked for at creation; given again before each map, since the window
    // manager drops them when the window is withdrawn.
    bool above = false;
    bool skip_taskbar = false;
    std::string class_name;
    // Pointer shapes: the program's request for this frame, the shape shown (-1 hidden,
    // -2 none yet) and the font cursors made so far.
    std::optional<PointerShape> cursor_request;
    int cursor_shown = -2;
    unsigned long cursors[9] = {};
    std::vector<Companion::Impl*> companions;
    std::unique_ptr<DropTarget> drop_target;
    bool drag_hover = false;  // WindowOptions::file_drag_hover
    // Desktop facts kept until the watch hears of a change (without a watch: one query).
    std::unique_ptr<DisplayWatch> watch;
    std::optional<IRect> geometry;          // the window's position and size
    std::optional<bool> has_focus;          // the window has the keyboard focus
    std::optional<IRect> primary;           // the primary monitor
    double screen_checked = -1;             // glfwGetTime when the monitors were last asked
    uint64_t watch_read_at = ~uint64_t{0};  // frame_number when the watch was last read
    bool pointer_inside = false;            // between the pointer's enter and leave
    // The pointer as the window's own motion events last put it, in points: where a press
    // happened, which a slow frame reads only after the pointer went on. Forgotten when
    // the window moves or the pointer leaves, since the window's origin no longer holds.
    std::optional<Vec2> event_pointer;
    // What the window shows: the last frame's draw data, and whether the next frame must
    // be drawn even when its draw data is the same (exposed, resized, just mapped).
    std::vector<unsigned char> shown_draw, next_draw;
    bool must_draw = true;
};

struct Companion::Impl {
    Shell::Impl* shell = nullptr;
    GLFWwindow* window = nullptr;
    ImGuiContext* context = nullptr;
    std::function<void(const CompanionFrame&)> draw;
    bool shown = false;
    IRect rect;
    uint64_t number = 0;
    double last_time = 0;
};

namespace {

std::string g_glfw_error;          // last GLFW error text, main thread
std::atomic<bool> g_woken{false};  // set by Shell::wake from any thread
// The toolkit's display connection: its loss ends the frame loop, and the exit steps run.
ConnectionLoss g_display_loss;

void on_glfw_error(int code, const char* text) {
    g_glfw_error = "GLFW error " + std::to_string(code) + ": " + (text ? text : "");
}

// [SECTION] Key mapping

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

// [SECTION] Callbacks (event list and ImGui forwarding)

Shell::Impl* impl_of(GLFWwindow* w) {
    return static_cast<Shell::Impl*>(glfwGetWindowUserPointer(w));
}

// Events are queued, not handed to ImGui here: the frame loop hands them out in slices
// that ImGui's per-frame state can show (see InputQueue).
void on_key(GLFWwindow* w, int key, int, int action, int mods) {
    impl_of(w)->input.push(RawInput::key_event(
        KeyEvent{map_key(key), action != GLFW_RELEASE, action == GLFW_REPEAT, map_mods(mods)}, key,
        glfwGetTime()));
}

void on_char(GLFWwindow* w, unsigned int c) {
    impl_of(w)->input.push(RawInput::text_event(char32_t(c), glfwGetTime()));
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
    s->input.push(
        RawInput::button_event(button, action == GLFW_PRESS, at, map_mods(mods), glfwGetTime()));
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

std::atomic<bool> g_monitors_changed{false};  // set by GLFW's monitor callback

void on_monitor(GLFWmonitor*, int) {
    g_monitors_changed = true;
}

// [SECTION] Kept desktop facts

// Monitors are asked again at least this often: not every change of a monitor's place
// reaches the watch. Each check costs about ten round trips to the display server.
constexpr double kScreenRecheckSeconds = 5.0;

struct MonitorRects {
    IRect full;
    IRect work;
};

std::vector<MonitorRects> g_monitors;  // kept for Impl::screen_checked, main thread

// Forgets what the watch heard change; without a watch nothing is kept. The watch is
// read once a frame: each read is a system call, and a frame asks for its facts often.
void forget_changed(Shell::Impl& s) {
    WatchedChanges c;
    if (!s.watch)
        c = {true, true, true};
    else if (s.watch_read_at != s.frame_number)
        c = s.watch->take();
    s.watch_read_at = s.frame_number;
    if (c.geometry)
        s.geometry.reset();
    if (c.focus)
        s.has_focus.reset();
    if (c.screen || g_monitors_changed.exchange(false))
        s.screen_checked = -1;
}

IRect window_geometry(Shell::Impl& s) {
    forget_changed(s);
    if (!s.geometry) {
        IRect r;
        glfwGetWindowPos(s.window, &r.x, &r.y);
        glfwGetWindowSize(s.window, &r.w, &r.h);
        s.geometry = r;
    }
    return *s.geometry;
}

bool window_focused(Shell::Impl& s) {
    forget_changed(s);
    if (!s.has_focus)
        s.has_focus = glfwGetWindowAttrib(s.window, GLFW_FOCUSED) != 0;
    return *s.has_focus;
}

const std::vector<MonitorRects>& monitors(Shell::Impl& s) {
    forget_changed(s);
    const double now = glfwGetTime();
    if (s.screen_checked >= 0 && now - s.screen_checked < kScreenRecheckSeconds &&
        now >= s.screen_checked) {
        return g_monitors;
    }
    g_monitors.clear();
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
        g_monitors.push_back(m);
    }
    s.primary.reset();
    if (GLFWmonitor* m = glfwGetPrimaryMonitor()) {
        IRect r{0, 0, 1920, 1080};
        glfwGetMonitorPos(m, &r.x, &r.y);
        if (const GLFWvidmode* mode = glfwGetVideoMode(m)) {
            r.w = mode->width;
            r.h = mode->height;
        }
        s.primary = r;
    }
    s.screen_checked = now;
    return g_monitors;
}

constexpr ModifierKeys kGlfwModifiers{{GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL},
                                      {GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT},
                                      {GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT},
                                      {GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER}};

// The platform half of a frame on screen, as the GLFW backend does it but from the kept
// facts and the queued input: its own size and focus queries would cost round trips
// every frame. The pointer is where the slice's events put it; with nothing more queued
// and no button in the slice it is read live, since a window that moved under a resting
// pointer gets no motion event.
void platform_new_frame(Shell::Impl& s, ImGuiIO& io, const InputSlice& slice, bool backlog) {
    feed_toolkit(slice, kGlfwModifiers, s.toolkit, io);
    std::optional<Vec2> pointer;
    if (slice.buttons.empty() && !backlog) {
        if (s.pointer_inside || window_focused(s)) {
            double x = 0, y = 0;
            glfwGetCursorPos(s.window, &x, &y);
            pointer = Vec2{float(x) / s.scale, float(y) / s.scale};
        }
    } else {
        pointer = slice.pointer ? slice.pointer : s.last_pointer;
        const bool held = std::any_of(std::begin(s.toolkit.buttons_down),
                                      std::end(s.toolkit.buttons_down), [](bool b) { return b; });
        if (slice.pointer_left && !held)
            pointer.reset();
    }
    s.last_pointer = pointer;
    io.MousePos = pointer ? ImVec2(pointer->x, pointer->y) : ImVec2(-FLT_MAX, -FLT_MAX);
    std::memset(io.NavInputs, 0, sizeof(io.NavInputs));
}

// Everything the renderer reads from a frame's draw data, to tell a frame that would
// show the same pixels as the one on screen. False for draw data with callbacks, which
// may draw anything.
bool draw_signature(std::vector<unsigned char>& out, const ImDrawData* dd, int fb_w, int fb_h) {
    out.clear();
    auto put = [&out](const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        out.insert(out.end(), b, b + n);
    };
    const uint64_t generation = texture_generation();
    put(&generation, sizeof generation);
    put(&fb_w, sizeof fb_w);
    put(&fb_h, sizeof fb_h);
    if (!dd)
        return true;
    put(&dd->DisplayPos, sizeof dd->DisplayPos);
    put(&dd->DisplaySize, sizeof dd->DisplaySize);
    put(&dd->FramebufferScale, sizeof dd->FramebufferScale);
    put(&dd->CmdListsCount, sizeof dd->CmdListsCount);
    for (int i = 0; i < dd->CmdListsCount; ++i) {
        const ImDrawList* l = dd->CmdLists[i];
        const int nv = l->VtxBuffer.Size, ni = l->IdxBuffer.Size, nc = l->CmdBuffer.Size;
        put(&nv, sizeof nv);
        put(&ni, sizeof ni);
        put(&nc, sizeof nc);
        put(l->VtxBuffer.Data, size_t(nv) * sizeof(ImDrawVert));
        put(l->IdxBuffer.Data, size_t(ni) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& c : l->CmdBuffer) {
            if (c.UserCallback)
                return false;
            put(&c.ClipRect, sizeof c.ClipRect);
            put(&c.TextureId, sizeof c.TextureId);
            put(&c.VtxOffset, sizeof c.VtxOffset);
            put(&c.IdxOffset, sizeof c.IdxOffset);
            put(&c.ElemCount, sizeof c.ElemCount);
        }
    }
    return true;
}

// [SECTION] Window manager states

// Managed by the window manager (WM_STATE present and not withdrawn).
bool managed(Display* d, Window x) {
    Atom wm_state = XInternAtom(d, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool out = false;
    if (XGetWindowProperty(d, x, wm_state, 0, 2, False, wm_state, &type, &format, &n, &after,
                           &data) == Success &&
        data && format == 32 && n >= 1) {
        out = reinterpret_cast<long*>(data)[0] != WithdrawnState;
    }
    if (data)
        XFree(data);
    return out;
}

// Adds `_NET_WM_STATE` entries and keeps the others (GLFW sets ABOVE for a floating
// window): a managed window asks the window manager, any other merges the property it
// will be managed with.
void add_wm_states(Display* d, Window x, const std::vector<const char*>& names) {
    if (!d || !x || names.empty())
        return;
    Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    std::vector<Atom> add;
    for (const char* n : names)
        add.push_back(XInternAtom(d, n, False));
    if (managed(d, x)) {
        for (size_t i = 0; i < add.size(); i += 2) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = x;
            e.xclient.message_type = state;
            e.xclient.format = 32;
            e.xclient.data.l[0] = 1;  // add
            e.xclient.data.l[1] = long(add[i]);
            e.xclient.data.l[2] = i + 1 < add.size() ? long(add[i + 1]) : 0;
            e.xclient.data.l[3] = 1;  // from an application
            XSendEvent(d, DefaultRootWindow(d), False,
                       SubstructureNotifyMask | SubstructureRedirectMask, &e);
        }
    } else {
        std::vector<Atom> all;
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, x, state, 0, 64, False, XA_ATOM, &type, &format, &n, &after,
                               &data) == Success &&
            data && format == 32) {
            const Atom* a = reinterpret_cast<const Atom*>(data);
            all.assign(a, a + n);
        }
        if (data)
            XFree(data);
        for (Atom a : add) {
            if (std::find(all.begin(), all.end(), a) == all.end())
                all.push_back(a);
        }
        XChangeProperty(d, x, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(all.data()), int(all.size()));
    }
    XFlush(d);
}

// Before mapping: the states again, and whether the window manager may focus it on map
// (a user time of 0 asks it not to).
void prepare_map(Display* d, Window x, bool above, bool skip_taskbar, bool focus) {
    if (!d || !x)
        return;
    std::vector<const char*> states;
    if (above)
        states.push_back("_NET_WM_STATE_ABOVE");
    if (skip_taskbar) {
        states.push_back("_NET_WM_STATE_SKIP_TASKBAR");
        states.push_back("_NET_WM_STATE_SKIP_PAGER");
    }
    if (!managed(d, x))
        add_wm_states(d, x, states);
    Atom user_time = XInternAtom(d, "_NET_WM_USER_TIME", False);
    if (focus) {
        XDeleteProperty(d, x, user_time);
    } else {
        long zero = 0;
        XChangeProperty(d, x, user_time, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&zero), 1);
    }
    XFlush(d);
}

// [SECTION] Own windows: the list

std::mutex g_own_mutex;
std::vector<uint64_t> g_own_windows;

// [SECTION] Pointer shapes

constexpr unsigned int kFontCursors[9] = {
    XC_left_ptr,             // arrow
    XC_xterm,                // text
    XC_hand2,                // hand
    XC_hand1,                // grab: the open hand of the cursor font
    XC_fleur,                // move
    XC_sb_h_double_arrow,    // resize_ew
    XC_sb_v_double_arrow,    // resize_ns
    XC_bottom_right_corner,  // resize_nwse
    XC_bottom_left_corner,   // resize_nesw
};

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
        if (!s.cursors[want])
            s.cursors[want] = XCreateFontCursor(d, kFontCursors[want]);
        XDefineCursor(d, x, s.cursors[want]);
        XFlush(d);
    }
    s.cursor_shown = want;
}

// [SECTION] Companions: drawing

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

}  // namespace

// [SECTION] Shell::create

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

    glfwSetKeyCallback(s.window, on_key);
    glfwSetCharCallback(s.window, on_char);
    glfwSetMouseButtonCallback(s.window, on_mouse_button);
    glfwSetScrollCallback(s.window, on_scroll);
    glfwSetDropCallback(s.window, on_drop);
    glfwSetWindowFocusCallback(s.window, on_focus);
    glfwSetCursorEnterCallback(s.window, on_enter);
    glfwSetCursorPosCallback(s.window, on_cursor);
    glfwSetWindowPosCallback(s.window, on_move);
    glfwSetWindowRefreshCallback(s.window, on_refresh);
    glfwSetFramebufferSizeCallback(s.window, on_resize);
    glfwSetWindowIconifyCallback(s.window, on_iconify);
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
    if (Display* d = glfwGetX11Display()) {
        for (unsigned long& c : impl_->cursors) {
            if (c)
                XFreeCursor(d, c);
            c = 0;
        }
    }
    if (impl_->window)
        glfwDestroyWindow(impl_->window);
    glfwTerminate();
}

// [SECTION] The frame loop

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
                if (!s.input.empty() || !s.drops.empty() || s.stirred || g_woken.exchange(false) ||
                    glfwWindowShouldClose(s.window) || g_display_loss.lost()) {
                    break;
                }
            }
        } else {
            glfwPollEvents();
        }
        s.stirred = false;

        if (s.program_scale > 0) {
            s.scale = std::max(s.program_scale, s.min_scale);
        } else {
            float sx = 1, sy = 1;
            glfwGetWindowContentScale(s.window, &sx, &sy);
            s.scale = std::max(sx > 0 ? sx : 1.0f, s.min_scale);
        }
        if (fonts_->rebuild_if_needed(s.scale)) {
            upload_font_atlas(*ImGui::GetIO().Fonts);
            note_texture_upload();
        }

        Frame frame;
        InputSlice slice = s.input.take();
        const bool backlog = !s.input.empty();
        frame.input = std::move(slice.events);
        frame.input_queued = backlog;
        for (DropEvent& d : std::exchange(s.drops, {}))
            frame.input.events.push_back(std::move(d));
        if (s.drop_target) {
            DropState drag = s.drop_target->take();
            for (auto& paths : drag.drops)
                frame.input.events.push_back(DropEvent{std::move(paths)});
            if (drag.hovering && s.drag_hover)
                frame.drag_over = Vec2{drag.in_window.x / s.scale, drag.in_window.y / s.scale};
        }
        frame.close_requested = glfwWindowShouldClose(s.window);
        frame.scale = s.scale;
        frame.number = s.frame_number++;
        frame.time_secs = glfwGetTime();
        s.requested_ms = -1;

        const bool on_screen = visible();
        frame.visible = on_screen;
        ImGui_ImplOpenGL3_NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        advance_toolkit_clock(s.toolkit_time, slice, backlog, glfwGetTime(), io);
        if (on_screen) {
            platform_new_frame(s, io, slice, backlog);
            const IRect g = window_geometry(s);
            s.fb_w = g.w;
            s.fb_h = g.h;
        } else {
            // Off screen: no pointer, no buttons, the last known size, and none of the
            // backend's display round trips (sizes, focus, pointer, cursor).
            feed_toolkit(slice, kGlfwModifiers, s.toolkit, io);
            io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
            s.last_pointer.reset();
            for (bool& down : io.MouseDown)
                down = false;
        }
        io.DisplaySize = ImVec2(s.fb_w / s.scale, s.fb_h / s.scale);
        io.DisplayFramebufferScale = ImVec2(s.scale, s.scale);
        frame.size = {io.DisplaySize.x, io.DisplaySize.y};
        ImGui::NewFrame();

        app->frame(*this, frame);

        // A parked (unmapped) window is not drawn; one shown during the frame is.
        const bool shown_now = visible();
        if (shown_now)
            apply_cursor(s);
        else
            s.cursor_request.reset();
        if (shown_now) {
            ImGui::Render();
            if (!on_screen) {
                const IRect g = window_geometry(s);
                s.fb_w = g.w;
                s.fb_h = g.h;
            }
            // A frame that would show what the window shows already is not drawn: the
            // software renderer's swap is most of an idle frame's cost.
            const bool comparable =
                draw_signature(s.next_draw, ImGui::GetDrawData(), s.fb_w, s.fb_h);
            if (s.must_draw || !comparable || s.next_draw != s.shown_draw) {
                glViewport(0, 0, s.fb_w, s.fb_h);
                glClearColor(0, 0, 0, 0);
                glClear(GL_COLOR_BUFFER_BIT);
                ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
                glfwSwapBuffers(s.window);
                std::swap(s.shown_draw, s.next_draw);
                s.must_draw = false;
            }
        } else {
            ImGui::EndFrame();
            s.must_draw = true;
        }
        for (Companion::Impl* c : s.companions) {
            if (c->shown)
                render_companion(s, *c);
        }
        free_dropped_textures();

        if (glfwWindowShouldClose(s.window) || g_display_loss.lost())
            break;

        next_ms = s.requested_ms < 0 ? 1000 : s.requested_ms;
        // Input changes hover and active state, which ImGui shows one frame later.
        if (!frame.input.empty())
            next_ms = std::min(next_ms, 16);
        // Input still queued, or just shown: the next frame follows at once (with the
        // pointer and the real size).
        if (!s.input.empty() || (shown_now && !on_screen))
            next_ms = 0;
        if (next_ms == 0)
            next_ms = -1;
    }
    app->on_exit(*this);
    app.reset();
}

void Shell::request_redraw_after(int ms) {
    ms = std::max(ms, 1);
    if (impl_->requested_ms < 0 || ms < impl_->requested_ms)
        impl_->requested_ms = ms;
}

void Shell::wake() {
    // The flag ends the frame loop's wait; the empty event only interrupts one poll.
    g_woken = true;
    glfwPostEmptyEvent();
}

void Shell::cancel_close() {
    glfwSetWindowShouldClose(impl_->window, GLFW_FALSE);
}
void Shell::request_close() {
    glfwSetWindowShouldClose(impl_->window, GLFW_TRUE);
}

// [SECTION] Window and desktop queries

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

// Restores an iconified window and gives it the rectangle. A hidden window gets its states
// and whether the window manager may focus it before it maps; `activate` shows it in any
// case.
void move_and_show(Shell::Impl& s, IRect r, bool activate) {
    GLFWwindow* w = s.window;
    if (glfwGetWindowAttrib(w, GLFW_ICONIFIED))
        glfwRestoreWindow(w);
    glfwSetWindowPos(w, r.x, r.y);
    glfwSetWindowSize(w, std::max(r.w, 1), std::max(r.h, 1));
    if (!s.shown)
        prepare_map(glfwGetX11Display(), glfwGetX11Window(w), s.above, s.skip_taskbar, activate);
    if (activate || !s.shown)
        glfwShowWindow(w);
    s.shown = true;
    s.iconified = false;
    s.geometry.reset();
}

}  // namespace

void Shell::show_at(IRect r) {
    move_and_show(*impl_, r, true);
    focus();
}

void Shell::place(IRect r) {
    move_and_show(*impl_, r, false);
}

namespace {

bool wm_running(Display* d) {
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool ok = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                                 &format, &n, &after, &data) == Success &&
              n == 1;
    if (data)
        XFree(data);
    return ok;
}

void send_to_wm(Display* d, Window x, const char* message, long l0, long l1, long l2) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = x;
    e.xclient.message_type = XInternAtom(d, message, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureNotifyMask | SubstructureRedirectMask,
               &e);
    XFlush(d);
}

}  // namespace

// The requests go as from a pager (source 2): the program asks on the user's behalf, and
// a window manager's focus-stealing rules would turn an application's request into an
// attention hint.
void Shell::raise() {
    Display* d = glfwGetX11Display();
    Window x = glfwGetX11Window(impl_->window);
    if (!d || !x)
        return;
    if (wm_running(d)) {
        send_to_wm(d, x, "_NET_RESTACK_WINDOW", 2, None, Above);
    } else {
        XRaiseWindow(d, x);
        XFlush(d);
    }
}

void Shell::focus() {
    impl_->has_focus.reset();
    Display* d = glfwGetX11Display();
    Window x = glfwGetX11Window(impl_->window);
    if (d && x && wm_running(d))
        send_to_wm(d, x, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0);
    else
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

void Shell::set_cursor(PointerShape shape) {
    impl_->cursor_request = shape;
}

// [SECTION] Companions: creation and frames

doz::Result<std::unique_ptr<Companion>> Shell::create_companion(
    const std::string& title, std::function<void(const CompanionFrame&)> draw) {
    Impl& s = *impl_;
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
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

    Display* d = glfwGetX11Display();
    Window x = glfwGetX11Window(w);
    // Outside the window manager: a managed window would sit in a frame that takes the
    // clicks, and be placed and focused by the manager's rules. The states and the input
    // hint still tell taskbars and pagers to leave it out.
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    XChangeWindowAttributes(d, x, CWOverrideRedirect, &attrs);
    // Never focused: no input hint; click-through: an empty input shape.
    XWMHints* hints = XGetWMHints(d, x);
    if (!hints)
        hints = XAllocWMHints();
    if (hints) {
        hints->flags |= InputHint;
        hints->input = False;
        XSetWMHints(d, x, hints);
        XFree(hints);
    }
    XShapeCombineRectangles(d, x, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    // Drags pass through it to the window below, which answers them.
    XDeleteProperty(d, x, XInternAtom(d, "XdndAware", False));
    add_wm_states(d, x, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});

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
    add_own_window(uint64_t(x));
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

// [SECTION] Own windows: list access

std::vector<uint64_t> own_windows() {
    std::lock_guard lock(g_own_mutex);
    return g_own_windows;
}

void add_own_window(uint64_t id) {
    if (!id)
        return;
    std::lock_guard lock(g_own_mutex);
    if (std::find(g_own_windows.begin(), g_own_windows.end(), id) == g_own_windows.end())
        g_own_windows.push_back(id);
}

void remove_own_window(uint64_t id) {
    std::lock_guard lock(g_own_mutex);
    g_own_windows.erase(std::remove(g_own_windows.begin(), g_own_windows.end(), id),
                        g_own_windows.end());
}

namespace {

long long distance2(IRect r, IPoint p) {
    using LL = long long;
    const LL x0 = r.x, x1 = LL(r.x) + r.w, y0 = r.y, y1 = LL(r.y) + r.h;
    LL dx = p.x < x0 ? x0 - p.x : (p.x >= x1 ? p.x - (x1 - 1) : 0);
    LL dy = p.y < y0 ? y0 - p.y : (p.y >= y1 ? p.y - (y1 - 1) : 0);
    // Any real distance is far below this; the cap keeps the squares in range.
    dx = std::min(dx, LL(1) << 30), dy = std::min(dy, LL(1) << 30);
    return dx * dx + dy * dy;
}

}  // namespace

bool Shell::rect_on_monitor(IRect r) const {
    for (const auto& m : monitors(*impl_)) {
        if (m.full.intersects(r))
            return true;
    }
    return false;
}

std::optional<IRect> Shell::work_area_near(IPoint p) const {
    std::optional<IRect> best;
    long long best_d = LLONG_MAX;
    for (const auto& m : monitors(*impl_)) {
        long long d = distance2(m.full, p);
        if (d < best_d) {
            best_d = d;
            best = m.work;
        }
    }
    return best;
}

std::optional<MonitorInfo> Shell::monitor_of_window() const {
    const IRect w = window_geometry(*impl_);
    const auto& ms = monitors(*impl_);
    int n = 0;
    GLFWmonitor** handles = glfwGetMonitors(&n);
    std::optional<MonitorInfo> best;
    long long best_area = 0, best_d = LLONG_MAX;
    const auto mid = [](int at, int len) {
        return int(std::clamp(at + (long long)len / 2, (long long)INT_MIN, (long long)INT_MAX));
    };
    const IPoint centre{mid(w.x, w.w), mid(w.y, w.h)};
    for (size_t i = 0; i < ms.size() && int(i) < n; ++i) {
        const IRect& f = ms[i].full;
        // In 64 bits: a window whose display just went away can report any rectangle.
        using LL = long long;
        LL ox = std::max(0LL, std::min(LL(f.x) + f.w, LL(w.x) + w.w) - std::max<LL>(f.x, w.x));
        LL oy = std::max(0LL, std::min(LL(f.y) + f.h, LL(w.y) + w.h) - std::max<LL>(f.y, w.y));
        long long area = ox * oy, d = distance2(f, centre);
        if (area > best_area || (best_area == 0 && area == 0 && d < best_d)) {
            best_area = area;
            best_d = d;
            float sx = 1, sy = 1;
            glfwGetMonitorContentScale(handles[i], &sx, &sy);
            best = MonitorInfo{f, ms[i].work, sx > 0 ? sx : 1.0f};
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
    monitors(*impl_);
    return impl_->primary.value_or(IRect{0, 0, 1920, 1080});
}

bool Shell::desktop_blurs_behind() const {
    Display* d = glfwGetX11Display();
    return d && blurs_behind_on(d);
}

void Shell::set_clipboard(std::string_view text) {
    std::string s(text);
    glfwSetClipboardString(impl_->window, s.c_str());
}

}  // namespace dgui
