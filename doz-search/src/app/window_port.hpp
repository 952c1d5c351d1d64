#pragma once
// What SearchApp needs from its window and the desktop. The window module implements it
// over the GUI layer; tests give a fake. Rectangles are physical pixels.

#include <optional>
#include <string>

#include "ddesk/geometry.hpp"

namespace doz::search {

class WindowPort {
  public:
    virtual ~WindowPort() = default;
    // The window's rectangle while it is mapped; nullopt while parked.
    virtual std::optional<dgui::IRect> window_rect() = 0;
    virtual bool rect_on_monitor(dgui::IRect r) = 0;
    virtual std::optional<dgui::IRect> work_area_near(dgui::IPoint p) = 0;
    virtual std::optional<dgui::IPoint> cursor_pos() = 0;
    virtual dgui::IRect primary_screen() = 0;
    // Physical pixels per logical point.
    virtual float scale() = 0;
    virtual bool is_foreground() = 0;
    // Places, shows and activates the window.
    virtual void show_at(dgui::IRect r) = 0;
    virtual void park() = 0;
    // Asks for a close request in a later frame.
    virtual void post_close() = 0;
    virtual void cancel_close() = 0;
    virtual void request_redraw_after(int ms) = 0;
    virtual void set_clipboard(const std::string& text) = 0;
    virtual void open_path(const std::string& path) = 0;
    virtual void reveal_path(const std::string& path) = 0;
    // A modal folder dialog; nullopt when cancelled or unavailable.
    virtual std::optional<std::string> pick_folder(const std::string& title) = 0;
    virtual bool dark_theme() = 0;
};

}  // namespace doz::search
