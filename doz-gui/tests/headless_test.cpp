#include <gtest/gtest.h>

#include "dgui/fonts.hpp"
#include "dgui/headless.hpp"
#include "dgui/response.hpp"

using namespace dgui;
using dgui::testing::Headless;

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
    h.frame(view);  // notes the new code points
    h.frame(view);  // drawn with the rebuilt atlas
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
