/*
 * Feeds a PanelPointer hand-written pointer frames and checks the events it returns, the press and
 * drag state it keeps, and the position and width it writes into PanelPlace. The pointer object
 * and the place carry over from one run to the next, so a gesture can be split across runs to look
 * at its middle. Time comes only from the frames, so no test waits on a clock.
 */
#include "app/panel_pointer.hpp"

#include <gtest/gtest.h>

namespace doz::box {
namespace {

const dgui::Rect kPanel{985, 512, 1465, 1032};
const dgui::Rect kHeader = header_strip(kPanel);

struct Frame {
    dgui::Vec2 p;
    bool pressed = false, held = false, released = false;
    int64_t at_ms = 0;
    std::optional<ResizeEdge> edge = std::nullopt;
};

// Runs the frames; returns the events of the last one.
PanelPointerEvents run(PanelPointer& ptr, PanelPlace& place, std::initializer_list<Frame> frames) {
    PanelPointerEvents ev;
    for (const auto& f : frames) {
        PanelPointerInput in;
        in.p = f.p;
        in.pressed = f.pressed;
        // A press frame counts as held too, so the frame lists need not set both.
        in.held = f.held || f.pressed;
        in.released = f.released;
        in.edge = f.edge;
        in.now_ms = f.at_ms;
        // Each step replaces the events of the one before, so a frame whose events matter has to
        // come last in its list.
        ev = ptr.step(in, kPanel, kHeader, place, 1920, 1080);
    }
    return ev;
}

TEST(PanelPointer, HeaderClickOrDragByDistance) {
    struct Case {
        float moved;
        bool drags;
    };
    // Exactly 6 points is neither: too far for a click, not yet a drag.
    for (Case c : {Case{5, false}, Case{6, false}, Case{7, true}}) {
        SCOPED_TRACE(c.moved);
        PanelPointer ptr;
        PanelPlace place;
        const dgui::Vec2 press{1100, 530};
        const dgui::Vec2 to{1100 + c.moved, 530};
        auto ev = run(ptr, place, {{press, true}, {to, false, true}});
        EXPECT_EQ(ev.drag_started, c.drags);
        EXPECT_EQ(ptr.header_drag.has_value(), c.drags);
        ev = run(ptr, place, {{to, false, false, true, 1000}});
        EXPECT_EQ(ev.drag_ended, c.drags);
        if (c.drags) {
            ASSERT_TRUE(place.panel_pos);
            // The panel moves by the whole distance from the press, threshold included: 7 points
            // put its left edge at 992.
            EXPECT_EQ(*place.panel_pos, (dgui::Vec2{985 + c.moved, 512}));
        }
        // Only a press that stayed within 6 points is a click.
        EXPECT_EQ(ptr.last_header_click.has_value(), c.moved < 6);
    }
}

TEST(PanelPointer, DoubleClickWithin350msSendsThePanelBack) {
    // The gap counts from the first click's release at 1010, not its press at 1000: 349 still
    // sends the panel back, though the presses are 359 ms apart.
    for (int64_t gap : {300, 349, 350, 400}) {
        SCOPED_TRACE(gap);
        PanelPointer ptr;
        PanelPlace place;
        place.panel_pos = dgui::Vec2{100, 100};
        const dgui::Vec2 p{1100, 530};
        run(ptr, place, {{p, true, false, false, 1000}, {p, false, false, true, 1010}});
        auto ev = run(ptr, place,
                      {{p, true, false, false, 1010 + gap}, {p, false, false, true, 1010 + gap}});
        EXPECT_EQ(ev.sent_back, gap < 350);
        EXPECT_EQ(place.panel_pos.has_value(), gap >= 350);
    }
}

TEST(PanelPointer, EdgePressResizesPastFivePoints) {
    PanelPointer ptr;
    PanelPlace place;
    const dgui::Vec2 at{985, 700};
    // Only the press frame names the edge; the later frames rely on the one remembered in
    // pressed_edge.
    auto ev =
        run(ptr, place, {{at, true, false, false, 0, ResizeEdge::Left}, {{990, 700}, false, true}});
    EXPECT_FALSE(ev.resize_started);
    ev = run(ptr, place, {{{1285, 700}, false, true}});
    EXPECT_TRUE(ev.resize_started);
    // Dragging the left edge 300 points in keeps the right edge at the minimum width.
    EXPECT_EQ(place.panel_width, 320u);
    ASSERT_TRUE(place.panel_pos);
    // 480 - 300 would leave 180, so the width stops at 320 and the left edge at 1465 - 320 = 1145.
    EXPECT_EQ(*place.panel_pos, (dgui::Vec2{1145, 512}));
    ev = run(ptr, place, {{{1285, 700}, false, false, true}});
    EXPECT_TRUE(ev.resize_ended);
    EXPECT_FALSE(ptr.pressed_edge);
    EXPECT_FALSE(ptr.header_press);  // an edge press never counts as a header press
}

TEST(PanelPointer, NoPressWhileADialogOrMenuIsOpen) {
    PanelPointer ptr;
    PanelPlace place;
    PanelPointerInput in;
    in.p = dgui::Vec2{1100, 530};
    in.pressed = in.held = true;
    // The point lies in the header and an edge is given, so either kind of press could otherwise
    // begin here.
    in.dialog_or_menu = true;
    in.edge = ResizeEdge::Top;
    ptr.step(in, kPanel, kHeader, place, 1920, 1080);
    EXPECT_FALSE(ptr.header_press);
    EXPECT_FALSE(ptr.pressed_edge);
}

}  // namespace
}  // namespace doz::box
