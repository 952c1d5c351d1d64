#pragma once
// Headless harness for view tests: an ImGui context without a window or renderer, a fixed
// display size, fonts baked once per test binary, and one call per frame with given input.
// Views run between begin and end exactly as in the window.

#include <imgui.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ddesk/geometry.hpp"
#include "ddesk/input.hpp"
#include "dgui/fonts.hpp"
#include "dgui/input_queue.hpp"

namespace dtest {

class Headless {
  public:
    explicit Headless(dgui::Vec2 display_size, dgui::FontOptions fonts = {});
    ~Headless();
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

    // Input for the next frame.
    void move_mouse(dgui::Vec2 p);
    void mouse_down(dgui::MouseButton b = dgui::MouseButton::primary);
    void mouse_up(dgui::MouseButton b = dgui::MouseButton::primary);
    void key(dgui::Key k, dgui::Mods mods = {});
    void type(std::string_view utf8);
    // Wheel notches (lines; positive y is away from the user) at the pointer: ImGui's
    // wheel, and a WheelEvent in points after the dead zone, as the window sends them.
    void wheel(dgui::Vec2 lines);
    // Files dropped on the window: a DropEvent with the paths.
    void drop(std::vector<std::string> paths);

    // Window events queued as the shell queues them, with their times in seconds on the
    // harness's clock (see now_secs): each frame hands out one slice exactly as the
    // window does, so events queued together may take several frames.
    void queue(dgui::RawInput e);
    bool queued() const;
    // The toolkit's key index of a key, and of the modifiers, for dgui::RawInput::key_event.
    static int native_key(dgui::Key k);
    static constexpr int kShiftKey = 480;
    static constexpr int kCtrlKey = 481;
    // The time a frame takes on the harness's clock (1/60 s unless set), and the clock.
    void set_frame_secs(double secs);
    double now_secs() const;

    // Runs one frame: `body` draws inside a full-size window without decoration.
    // Returns the frame's input list as the view saw it.
    dgui::FrameInput frame(const std::function<void(const dgui::FrameInput&)>& body);

    // Convenience: a click at `p` takes two frames (press, release).
    void click(dgui::Vec2 p, const std::function<void(const dgui::FrameInput&)>& body);
    void double_click(dgui::Vec2 p, const std::function<void(const dgui::FrameInput&)>& body);

    // Texts drawn through dgui::draw_text in the last frame.
    const std::vector<dgui::DrawnText>& texts() const;
    // The first drawn text equal to `s`, or nullptr.
    const dgui::DrawnText* find_text(std::string_view s) const;
    ImDrawData* draw_data() const;
    dgui::Fonts& fonts();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dtest
