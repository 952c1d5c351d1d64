#pragma once
// Internal: the shell's state and the parts its sources share. The shell's sources each
// do one job (window and placement, callbacks, kept desktop facts, frame loop, pointer
// shapes, companions, clipboard) over this state.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ddesk/display_watch.hpp"
#include "ddesk/font_cursors.hpp"
#include "ddesk/xconn_loss.hpp"
#include "ddesk/xdnd.hpp"
#include "dgui/input_queue.hpp"
#include "dgui/window.hpp"
#include "input_times.hpp"
#include "toolkit_input.hpp"

struct GLFWwindow;
struct GLFWmonitor;
struct ImGuiContext;

namespace dgui {

struct Shell::Impl {
    GLFWwindow* window = nullptr;
    bool imgui_glfw = false;
    bool imgui_gl = false;
    // Input since the last frame, handed to ImGui and the program in slices (see
    // InputQueue); drops go to the program only.
    InputQueue input;
    // The window system's times of keys and buttons (nullptr: unknown). While the queue
    // holds keys for a press on its way, it does so until this time on the shell's clock.
    std::unique_ptr<InputTimes> times;
    uint32_t last_key_ms = 0;  // the last key's time, for the characters it typed
    double hold_until_secs = 0;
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
    bool resizable = true;
    // A fixed size placed while shown, made the window's only size at the next frame.
    std::optional<IPoint> size_to_fix;
    std::string class_name;
    // Pointer shapes: the program's request for this frame, the shape shown (-1 hidden,
    // -2 none yet) and the font cursors made so far.
    std::optional<PointerShape> cursor_request;
    int cursor_shown = -2;
    FontCursors cursors;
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

extern std::string g_glfw_error;   // last GLFW error text, main thread
extern std::atomic<bool> g_woken;  // set by Shell::wake from any thread
// The toolkit's display connection: its loss ends the frame loop, and the exit steps run.
extern ConnectionLoss g_display_loss;

// shell_callbacks.cpp: GLFW's error text, and the window's event callbacks.
void on_glfw_error(int code, const char* text);
void install_shell_callbacks(GLFWwindow* window);

// shell_desktop_facts.cpp: the facts kept until the watch hears of a change.
void on_monitor(GLFWmonitor* monitor, int event);
IRect window_geometry(Shell::Impl& s);
bool window_focused(Shell::Impl& s);

// window.cpp: before a frame, the fixed size of the last placement becomes the only one.
void fix_placed_size(Shell::Impl& s);

// shell_cursor.cpp: after the app's frame, the pointer shape it asked for.
void apply_cursor(Shell::Impl& s);

// companion.cpp
void render_companion(Shell::Impl& s, Companion::Impl& c);
void destroy_companion(Companion::Impl& c);

}  // namespace dgui
