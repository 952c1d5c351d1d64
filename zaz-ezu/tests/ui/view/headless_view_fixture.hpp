#pragma once
// The box's panel view drawn in headless frames over a BoxAppTest, with one pointer that the
// port and the harness share.

#include <optional>
#include <utility>

#include "app/box_app.hpp"
#include "dtest/headless.hpp"
#include "look/palette.hpp"
#include "support/box_app_fixture.hpp"
#include "ui/view/panel_frame.hpp"

namespace doz::box::test {

class HeadlessViewTest : public BoxAppTest {
  protected:
    HeadlessViewTest(dgui::Vec2 size, const dgui::FontOptions& fonts)
        : h{size, fonts}, panel{0, 0, size.x, size.y} {}

    // Sets the view's fields a test drives beyond the app, palette, panel and pointer.
    virtual void dress(PanelView&) {}

    // One frame of the panel view; `in` replaces the harness's input list when given.
    void frame(const dgui::FrameInput* in = nullptr) {
        h.frame([&](const dgui::FrameInput& given) {
            PanelView v = app->panel_view();
            v.palette = &pal;
            v.panel_rect = panel;
            v.pointer = pointer;
            // The press rules' button: the port's, pressed where the window reported it
            // when a test gives that place, else at the pointer.
            v.primary_down = port.input.primary;
            if (port.input.primary && !primary_was_down)
                v.primary_pressed_at = window_press ? window_press : pointer;
            primary_was_down = port.input.primary;
            window_press.reset();
            v.input_blocked = app->panel.dialog || app->panel.menu;
            dress(v);
            PanelFrame f{in ? *in : given, std::nullopt};
            draw_box_panel(v, f);
            cursor = f.cursor;
            view.emplace(std::move(v));
        });
    }
    void at(float x, float y) {
        pointer = dgui::Vec2{x, y};
        port.point_at(x, y);
        h.move_mouse({x, y});
    }
    void click(float x, float y, dgui::MouseButton b = dgui::MouseButton::primary) {
        at(x, y);
        frame();
        h.mouse_down(b);
        frame();
        h.mouse_up(b);
        frame();
    }

    dtest::Headless h;
    BoxPalette pal = light_palette();
    dgui::Rect panel;
    std::optional<dgui::Vec2> pointer;
    // Where the window saw the next frame's press, when not at the pointer (a slow frame).
    std::optional<dgui::Vec2> window_press;
    bool primary_was_down = false;
    std::optional<dgui::PointerShape> cursor;
    // The last frame's record; unset before the first frame.
    std::optional<PanelView> view;
};

}  // namespace doz::box::test
