/*
 * Turns each frame's pointer state into a moved or resized panel place plus one-frame events for
 * the caller. A press is held as either an edge press or a header press, and later held frames
 * promote it to a resize or a drag once it has travelled far enough. Both work from values
 * captured at promotion, so offsets never accumulate between frames. Release ends the gesture and
 * sorts out header clicks.
 */
#include "app/panel_pointer.hpp"

#include <cmath>

namespace doz::box {

namespace {

float distance(dgui::Vec2 a, dgui::Vec2 b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

}  // namespace

// The click history stays: last_header_click and the polled flags are not reset here.
void PanelPointer::clear() {
    header_press.reset();
    header_drag.reset();
    pressed_edge.reset();
    resize.reset();
}

PanelPointerEvents PanelPointer::step(const PanelPointerInput& in, const dgui::Rect& panel,
                                      const dgui::Rect& header, PanelPlace& place, float sw,
                                      float sh) {
    PanelPointerEvents ev;
    // True only when in.p is set, which the release branch relies on to dereference it.
    const bool in_header = in.p && contains_closed(header, {in.p->x, in.p->y});
    const std::optional<ResizeEdge> edge = in.dialog_or_menu ? std::nullopt : in.edge;

    // The window's copy of a press that polling saw and already counted as a click.
    const bool replayed = in.pressed && in.from_window && last_click_polled && last_header_click &&
                          in.now_ms <= *last_header_click;
    // One polled click excuses one replay. With that click at 1000, a window press stamped 990 is
    // skipped, and one at 1100 counts.
    if (replayed)
        last_click_polled = false;
    if (in.pressed && !replayed && !header_press && !in.dialog_or_menu && in.p && !pressed_edge) {
        // The edge wins where its zone overlaps the header.
        if (edge) {
            pressed_edge = PressedEdge{*edge, *in.p};
        } else if (in_header) {
            header_press = *in.p;
            header_press_polled = !in.from_window;
        }
    }
    if (in.held && header_press && in.p && !header_drag &&
        distance(*in.p, *header_press) > kDragThreshold) {
        // Without a stored position the panel's current corner is the origin, so the drag starts
        // without a jump.
        header_drag =
            HeaderDrag{*header_press, place.panel_pos.value_or(dgui::Vec2{panel.x0, panel.y0})};
        ev.drag_started = true;
    }
    if (in.held && pressed_edge && in.p && !resize &&
        distance(*in.p, pressed_edge->at) > kResizeThreshold) {
        resize = Resize{pressed_edge->at, panel, pressed_edge->edge};
        ev.resize_started = true;
    }
    if (header_drag && in.p)
        place.panel_pos = dgui::Vec2{in.p->x - header_drag->press.x + header_drag->origin.x,
                                     in.p->y - header_drag->press.y + header_drag->origin.y};
    if (resize && in.p) {
        auto r = resize_panel(resize->rect, resize->edge, in.p->x - resize->start.x,
                              in.p->y - resize->start.y, sw, sh);
        place.panel_pos = r.panel_pos;
        place.panel_width = r.panel_width;
        place.panel_height = r.panel_height;
    }

    // Runs after the place is updated, so the release frame's movement still counts.
    if (in.released) {
        if (header_drag) {
            header_drag.reset();
            ev.drag_ended = true;
        }
        if (resize) {
            resize.reset();
            ev.resize_ended = true;
        }
        if (header_press) {
            const dgui::Vec2 press = *header_press;
            header_press.reset();
            if (in_header && distance(*in.p, press) < kDragThreshold) {
                if (last_header_click && in.now_ms - *last_header_click < kDoubleClickMs) {
                    place.panel_pos.reset();
                    // Forgotten so that a third quick click starts a new pair.
                    last_header_click.reset();
                    last_click_polled = false;
                    ev.sent_back = true;
                } else {
                    last_header_click = in.now_ms;
                    last_click_polled = header_press_polled;
                }
            }
        }
        pressed_edge.reset();
    }
    return ev;
}

}  // namespace doz::box
