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

#include "dgui/fonts.hpp"
#include "dgui/geometry.hpp"
#include "dgui/input.hpp"
#include "doz/error.hpp"

namespace dgui {

struct WindowOptions {
    std::string title;
    std::string app_name;            // the window class; the title when empty
    Vec2 inner_size{800, 600};       // logical points
    std::optional<Vec2> min_size;    // logical points
    std::optional<IPoint> position;  // physical pixels; unset: the window manager places it
    bool resizable = true;
    bool decorated = true;
    bool transparent = false;
    bool taskbar = true;
    bool always_on_top = false;
    bool visible = true;
    // Files dragged over the window are reported while they hover (Frame::drag_over),
    // not only when dropped.
    bool file_drag_hover = false;
    int icon_width = 0;
    int icon_height = 0;
    std::vector<uint8_t> icon_rgba;  // straight RGBA, rows top to bottom
};

// What the shell hands to the program each frame.
struct Frame {
    FrameInput input;
    bool close_requested = false;  // close button, window manager close, or request_close
    float scale = 1.0f;            // physical pixels per logical point
    Vec2 size;                     // window content in points
    uint64_t number = 0;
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
    // Takes the window off the screen (unmapped; the logical position stays in the model).
    void park();
    float scale() const;

    // Monitors and pointer, in physical pixels.
    bool rect_on_monitor(IRect rect) const;
    // The work area of the monitor nearest to `p`, or nullopt without monitors.
    std::optional<IRect> work_area_near(IPoint p) const;
    std::optional<IPoint> cursor_pos() const;
    IRect primary_screen() const;

    void set_clipboard(std::string_view text);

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
