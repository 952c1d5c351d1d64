#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "dgui/fonts.hpp"
#include "dgui/layer.hpp"
#include "dgui/response.hpp"
#include "dtest/headless.hpp"
#include "dtest/xsession.hpp"

using namespace dgui;
using dtest::Headless;

namespace {

struct Seen {
    Response last;
    int clicks = 0, doubles = 0, secondaries = 0;
    float dragged_x = 0;
};

void button_view(Seen& s, Sense sense) {
    Response r = allocate(Rect{100, 100, 200, 140}, "btn", sense);
    s.last = r;
    s.clicks += r.clicked;
    s.doubles += r.double_clicked;
    s.secondaries += r.secondary;
    if (r.dragged)
        s.dragged_x += r.drag_delta.x;
}

}  // namespace

TEST(HeadlessResponse, ClicksAndDragsAreReportedOnlyOverTheRect) {
    Headless h({400, 300});
    Seen s;
    auto view = [&](const FrameInput&) { button_view(s, Sense::click); };
    h.click({150, 120}, view);
    EXPECT_EQ(s.clicks, 1);
    h.click({250, 120}, view);  // outside
    EXPECT_EQ(s.clicks, 1);
    h.double_click({150, 120}, view);
    EXPECT_EQ(s.doubles, 1);
    h.move_mouse({150, 120});
    h.frame(view);
    h.mouse_down(MouseButton::secondary);
    h.frame(view);
    h.mouse_up(MouseButton::secondary);
    h.frame(view);
    EXPECT_EQ(s.secondaries, 1);
    EXPECT_TRUE(s.last.hovered);

    Seen d;
    auto drag = [&](const FrameInput&) { button_view(d, Sense::drag); };
    h.move_mouse({120, 120});
    h.frame(drag);
    h.mouse_down();
    h.frame(drag);
    h.move_mouse({150, 120});
    h.frame(drag);
    h.move_mouse({160, 125});
    h.frame(drag);
    h.mouse_up();
    h.frame(drag);
    EXPECT_FLOAT_EQ(d.dragged_x, 40.0f);
}

TEST(HeadlessInput, KeyPressesArriveInOrderWithModifiers) {
    Headless h({400, 300});
    h.key(Key::down);
    h.key(Key::enter, Mods{.ctrl = true});
    h.key(Key::down);
    FrameInput in = h.frame([](const FrameInput&) {});
    auto presses = in.key_presses();
    ASSERT_EQ(presses.size(), 3u);
    EXPECT_EQ(presses[1].key, Key::enter);
    EXPECT_EQ(in.count_pressed(Key::down), 2);
    EXPECT_TRUE(in.pressed_ctrl(Key::enter));
    EXPECT_FALSE(in.pressed_plain(Key::enter));
    EXPECT_TRUE(h.frame([](const FrameInput&) {}).empty());
}

TEST(Fonts, CjkFaceDrawsChineseTextAndRecordsIt) {
    Headless h({400, 300});
    ASSERT_TRUE(h.fonts().has_cjk()) << "fonts-noto-cjk missing (scripts/setup)";
    auto view = [&](const FrameInput&) {
        draw_text(ImGui::GetWindowDrawList(), {10, 20}, 13.0f, Color::hex(0x1B1C1E), "文件检索 ab");
    };
    h.frame(view);  // notes the new code points: a worker bakes them
    ASSERT_TRUE(h.fonts().wait_idle(std::chrono::milliseconds(dtest::kWaitMs)));
    h.frame(view);  // swaps the fresh atlas in and draws with it
    const DrawnText* t = h.find_text("文件检索 ab");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->pos, (Vec2{10, 20}));
    EXPECT_NEAR(t->size.y, 13.0f * kEmToPixelHeight, 1.0f);
    ImFont* f = h.fonts().font(13.0f);
    const ImFontGlyph* g = f->FindGlyphNoFallback(U'检');
    ASSERT_NE(g, nullptr);
    // A CJK ideograph is one em wide in this face.
    EXPECT_NEAR(g->AdvanceX, 13.0f, 0.6f);
}

TEST(Color, PremultipliedBytesConvertToStraightAlpha) {
    EXPECT_EQ(Color::premultiplied(64, 32, 0, 128), Color::rgba(128, 64, 0, 128));
    EXPECT_EQ(Color::premultiplied(9, 9, 9, 0), Color::rgba(0, 0, 0, 0));
    EXPECT_EQ(Color::hex(0x0E7C7E).to_u32(), 0xFF7E7C0Eu);
}

// A drag with a threshold starts only once the pointer is that far from the press, with
// the whole movement on its first frame, and goes on when the pointer comes back.
TEST(HeadlessResponse, DragStartsPastTheCallersThreshold) {
    Headless h({400, 300});
    struct Step {
        Vec2 pointer;
        bool started, dragged;
        float delta_x;
    };
    const Step steps[] = {
        {{124, 120}, false, false, 0},  // 4 points: short of 8
        {{127, 120}, false, false, 0},  // 7: past ImGui's own threshold, short of ours
        {{130, 120}, true, true, 10},   // 10: starts, with the movement since the press
        {{121, 120}, false, true, -9},  // back near the press: still dragging
    };
    Response r;
    auto view = [&](const FrameInput&) {
        r = allocate(Rect{100, 100, 200, 140}, "knob", Sense::drag, 8.0f);
    };
    h.move_mouse({120, 120});
    h.frame(view);
    h.mouse_down();
    h.frame(view);
    EXPECT_FALSE(r.drag_started);
    EXPECT_FALSE(r.dragged);
    float sum = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.pointer.x);
        h.move_mouse(s.pointer);
        h.frame(view);
        EXPECT_EQ(r.drag_started, s.started);
        EXPECT_EQ(r.dragged, s.dragged);
        EXPECT_FLOAT_EQ(r.drag_delta.x, s.delta_x);
        sum += r.drag_delta.x;
    }
    EXPECT_FLOAT_EQ(sum, 1.0f);
    h.mouse_up();
    h.frame(view);
    EXPECT_TRUE(r.released);
    EXPECT_FALSE(r.dragged);

    // Pressed again and released short of the threshold: no drag at all.
    h.mouse_down();
    h.frame(view);
    h.move_mouse({126, 120});
    h.frame(view);
    EXPECT_FALSE(r.dragged);
    h.mouse_up();
    h.frame(view);
    EXPECT_FALSE(r.released);
    EXPECT_FALSE(r.drag_started);

    // Without a threshold (the column dividers') the drag starts on the press frame.
    auto no_threshold = [&](const FrameInput&) {
        r = allocate(Rect{100, 100, 200, 140}, "divider", Sense::drag);
    };
    h.move_mouse({120, 120});
    h.frame(no_threshold);
    h.mouse_down();
    h.frame(no_threshold);
    EXPECT_TRUE(r.drag_started);
    EXPECT_TRUE(r.dragged);
    h.mouse_up();
    h.frame(no_threshold);
    EXPECT_TRUE(r.released);
}

TEST(HeadlessResponse, ClickAndDragIsAClickUntilTheThreshold) {
    struct Case {
        float move_x;
        bool clicked, dragged;
    };
    // 7 points is past ImGui's own 6 point threshold: the caller's 12 decides.
    for (const Case c : {Case{7, true, false}, Case{11, true, false}, Case{13, false, true}}) {
        SCOPED_TRACE(c.move_x);
        Headless h({400, 300});
        Response r;
        bool clicked = false, dragged = false;
        auto view = [&](const FrameInput&) {
            r = allocate(Rect{100, 100, 200, 140}, "tile", Sense::click_and_drag, 12.0f);
            clicked |= r.clicked;
            dragged |= r.dragged;
        };
        h.move_mouse({120, 120});
        h.frame(view);
        h.mouse_down();
        h.frame(view);
        h.move_mouse({120 + c.move_x, 120});
        h.frame(view);
        h.mouse_up();
        h.frame(view);
        EXPECT_EQ(clicked, c.clicked);
        EXPECT_EQ(dragged, c.dragged);
        EXPECT_EQ(r.released, c.dragged);
    }
}

TEST(HeadlessInput, WheelAndDropReachTheFrameOnce) {
    Headless h({400, 300});
    float imgui_wheel = 0, imgui_wheel_h = 0;
    auto view = [&](const FrameInput&) {
        imgui_wheel = ImGui::GetIO().MouseWheel;
        imgui_wheel_h = ImGui::GetIO().MouseWheelH;
    };
    h.move_mouse({50, 50});
    h.wheel({0.5f, -1});
    h.drop({"/tmp/报告 1.txt", "/tmp/b"});
    FrameInput in = h.frame(view);
    ASSERT_EQ(in.events.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<WheelEvent>(in.events[0]));
    EXPECT_EQ(std::get<WheelEvent>(in.events[0]).delta, (Vec2{20, -40}));
    ASSERT_TRUE(std::holds_alternative<DropEvent>(in.events[1]));
    EXPECT_EQ(std::get<DropEvent>(in.events[1]).paths,
              (std::vector<std::string>{"/tmp/报告 1.txt", "/tmp/b"}));
    EXPECT_FLOAT_EQ(imgui_wheel, -1.0f);
    EXPECT_FLOAT_EQ(imgui_wheel_h, 0.5f);

    // A movement inside the dead zone reaches ImGui but makes no event.
    h.wheel({0, 0.01f});
    in = h.frame(view);
    EXPECT_TRUE(in.empty());
    EXPECT_FLOAT_EQ(imgui_wheel, 0.01f);
    in = h.frame(view);
    EXPECT_TRUE(in.empty());
    EXPECT_FLOAT_EQ(imgui_wheel, 0.0f);
}

namespace {

// Whether a tooltip window drew anything this frame.
bool tooltip_drawn(ImDrawData* dd) {
    for (int i = 0; i < dd->CmdListsCount; ++i) {
        const ImDrawList* l = dd->CmdLists[i];
        if (l->_OwnerName && std::string_view(l->_OwnerName).starts_with("##Tooltip") &&
            l->VtxBuffer.Size > 0)
            return true;
    }
    return false;
}

}  // namespace

// A body submits a wide field first and a button with a tooltip; the popup, drawn after,
// lies over both. With the popup up the popup takes the pointer and no tooltip shows, also
// in the frame the popup opens; once it is gone the body answers again.
TEST(PopupLayer, TakesThePointerFirstAndHoldsTooltipsBack) {
    Headless h({400, 300});
    bool popup = false, open_on_hover = false;
    int field_clicks = 0, entry_clicks = 0;
    bool button_hovered = false;
    auto view = [&](const FrameInput&) {
        field_clicks += allocate(Rect{0, 0, 400, 100}, "field", Sense::click).clicked;
        button_hovered = allocate(Rect{0, 100, 400, 200}, "tip", Sense::click).hovered;
        if (button_hovered) {
            tooltip_wrapped("hint");
            popup = popup || open_on_hover;
        }
        if (!popup)
            return;
        PopupLayer layer("##popups");
        entry_clicks += allocate(Rect{50, 50, 250, 150}, "entry", Sense::click).clicked;
    };

    h.click({100, 150}, view);
    EXPECT_TRUE(button_hovered);
    EXPECT_TRUE(tooltip_drawn(h.draw_data()));

    // Opened by the hover itself: the tooltip asked for before the layer is dropped.
    open_on_hover = true;
    h.frame(view);
    EXPECT_TRUE(popup);
    EXPECT_FALSE(tooltip_drawn(h.draw_data()));
    h.frame(view);
    EXPECT_FALSE(button_hovered);
    EXPECT_FALSE(tooltip_drawn(h.draw_data()));

    // Over the field and over the button, the entry answers.
    for (Vec2 p : {Vec2{100, 80}, Vec2{100, 120}}) {
        h.click(p, view);
        EXPECT_FALSE(tooltip_drawn(h.draw_data()));
    }
    EXPECT_EQ(entry_clicks, 2);
    EXPECT_EQ(field_clicks, 0);
    // Outside the entry nothing beneath answers either.
    h.click({350, 80}, view);
    EXPECT_EQ(field_clicks, 0);

    popup = open_on_hover = false;
    h.click({100, 80}, view);
    EXPECT_EQ(field_clicks, 1);
    h.move_mouse({100, 150});
    h.frame(view);
    h.frame(view);
    EXPECT_TRUE(tooltip_drawn(h.draw_data()));
}
