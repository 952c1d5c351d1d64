#pragma once
// The window shell: one native window with the options a program asks for, the ImGui
// context and renderer, frame pacing and the desktop facts the programs query (monitors,
// pointer, focus). Runs on the process's main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ddesk/geometry.hpp"
#include "ddesk/input.hpp"
#include "ddesk/own_windows.hpp"
#include "ddesk/pointer_shape.hpp"
#include "dgui/fonts.hpp"
#include "doz/error.hpp"

namespace dgui {

struct WindowOptions {
    std::string title;
    std::string app_name{};            // the window class; the title when empty
    Vec2 inner_size{800, 600};         // logical points
    std::optional<Vec2> min_size{};    // logical points
    std::optional<IPoint> position{};  // physical pixels; unset: the window manager places it
    bool resizable = true;
    bool decorated = true;
    bool transparent = false;
    bool taskbar = true;
    bool always_on_top = false;
    bool visible = true;
    // Files dragged over the window are reported while they hover (Frame::drag_over),
    // not only when dropped.
    bool file_drag_hover = false;
    // The scale (physical pixels per point) never goes below this; 0: no floor.
    float min_scale = 0.0f;
    int icon_width = 0;
    int icon_height = 0;
    std::vector<uint8_t> icon_rgba{};  // straight RGBA, rows top to bottom
};

// What the shell hands to the program each frame.
struct Frame {
    FrameInput input;
    bool close_requested = false;  // close button, window manager close, or request_close
    float scale = 1.0f;            // physical pixels per logical point
    Vec2 size;                     // window content in points
    uint64_t number = 0;
    // The shell's clock as the frame began: an event's time against it is its age, since
    // a slow frame hands out input that waited.
    double time_secs = 0;
    // More input waits for the next frame, which follows at once.
    bool input_queued = false;
    // On screen when the frame began. Off screen (parked or minimised) the frame still
    // runs and ImGui's frame is open, but nothing is drawn unless the frame shows the
    // window; building no UI then keeps such a frame cheap.
    bool visible = true;
    // Where files dragged from another program hover, in points in the window; set only
    // with WindowOptions::file_drag_hover. Their drop arrives as a DropEvent.
    std::optional<Vec2> drag_over;
};

class Shell;

class App {
  public:
    virtual ~App() = default;
    // Builds the frame's UI with ImGui; the shell has called NewFrame and renders after.
    virtual void frame(Shell& shell, const Frame& frame) = 0;
    // Called once when the frame loop ends, while the window and the renderer still exist.
    virtual void on_exit(Shell& shell) { (void)shell; }
};

// One monitor in physical pixels.
struct MonitorInfo {
    IRect full;
    IRect work;          // without the docks' struts
    float scale = 1.0f;  // the desktop's pixels per point
};

// Pointer shapes (ddesk/pointer_shape.hpp): the shell shows what ImGui asks for each frame
// unless the program set one for the frame (Shell::set_cursor).

// What a companion's draw callback gets; its own ImGui context is current, with the
// shell's fonts, and the callback draws through ImGui (draw lists or windows).
struct CompanionFrame {
    Vec2 size;           // in points
    float scale = 1.0f;  // the shell's scale
    uint64_t number = 0;
};

// A second native window of the shell, drawn after each main frame while shown: no
// frame, transparent, above other windows, off the taskbar and pager, never focused, and
// click-through (the pointer reaches the window below). Main thread only; destroy it
// before its shell.
class Companion {
  public:
    ~Companion();
    Companion(const Companion&) = delete;
    Companion& operator=(const Companion&) = delete;

    // Places it (physical pixels) and shows it without taking the focus. Called again
    // while shown, it moves and resizes it.
    void show(IRect rect);
    void hide();
    bool shown() const;
    // The native window id (the X window).
    uint64_t native_id() const;

    struct Impl;

  private:
    friend class Shell;
    Companion() = default;
    std::unique_ptr<Impl> impl_;
};

class Shell {
  public:
    // Opens the window (hidden until the first frame when a position is given) and the
    // renderer, and bakes the fonts.
    static doz::Result<std::unique_ptr<Shell>> create(const WindowOptions& options,
                                                      FontOptions fonts);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Runs frames until the window closes. The app is made after the window exists.
    void run(const std::function<std::unique_ptr<App>(Shell&)>& make_app);

    // Pacing: the next frame runs after the earliest delay asked for in this frame
    // (or at once on input). Without a request the shell waits for input.
    void request_redraw_after(int ms);
    // Any thread: wakes the frame loop.
    static void wake();

    // Close handling.
    void cancel_close();
    void request_close();

    // The window's content rectangle in physical pixels; nullopt while unmapped.
    std::optional<IRect> window_rect() const;
    // Shown and not minimised; known without asking the display server.
    bool visible() const;
    bool focused() const;
    // Places, shows, raises and focuses the window.
    void show_at(IRect rect);
    // Places and shows the window without taking the focus from the active window.
    void place(IRect rect);
    // Puts the window on top of the others; the focus stays where it is.
    void raise();
    // Asks the window manager to activate the window.
    void focus();
    // The native window id (the X window); logs print it in decimal.
    uint64_t native_id() const;
    // Takes the window off the screen (unmapped; the logical position stays in the model).
    void park();
    float scale() const;
    // Sets the scale (physical pixels per point) from now on, over the desktop's; fonts
    // are baked again at it before the next frame. 0 follows the desktop again. The
    // floor of WindowOptions::min_scale still applies.
    void set_points_per_pixel(float scale);

    // This frame's pointer shape, over what ImGui asks; call while building the frame.
    void set_cursor(PointerShape shape);

    // A companion window (see Companion) drawn by `draw` after each main frame while shown.
    doz::Result<std::unique_ptr<Companion>> create_companion(
        const std::string& title, std::function<void(const CompanionFrame&)> draw);

    // The monitor the window is on (the largest overlap, else the nearest; the last
    // position while parked), or nullopt without monitors.
    std::optional<MonitorInfo> monitor_of_window() const;

    // Monitors and pointer, in physical pixels.
    bool rect_on_monitor(IRect rect) const;
    // The work area of the monitor nearest to `p`, or nullopt without monitors.
    std::optional<IRect> work_area_near(IPoint p) const;
    std::optional<IPoint> cursor_pos() const;
    IRect primary_screen() const;

    void set_clipboard(std::string_view text);
    // desktop_blurs_behind_windows() over the window's own connection: a few round trips
    // instead of a connection of its own.
    bool desktop_blurs_behind() const;

    Fonts& fonts() { return *fonts_; }

    struct Impl;

  private:
    Shell() = default;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<Fonts> fonts_;
};

// The lowest level: GLFW/GL failures and the display are reported with these texts.
inline constexpr std::string_view kShellErrorPrefix = "window shell";

}  // namespace dgui
