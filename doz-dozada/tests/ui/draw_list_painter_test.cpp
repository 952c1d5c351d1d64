// The ImGui painter under the headless harness: the shapes land in the window's draw list
// in the given straight colour, and text fitting measures with the real fonts.
#include <imgui.h>

#include <gtest/gtest.h>

#include "dgui/fonts.hpp"
#include "dtest/headless.hpp"
#include "ui/widgets/icons.hpp"
#include "ui/widgets/painter.hpp"
#include "ui/widgets/shapes.hpp"

namespace doz::dozada {
namespace {

using dtest::Headless;

TEST(DrawListPainter, IconsLandInTheDrawListInTheirColour) {
    Headless h{{200, 100}};
    const Color ink = Color::rgba(80, 54, 226, 255);
    h.frame([&](const dgui::FrameInput&) {
        DrawListPainter p(ImGui::GetWindowDrawList());
        paint_icon(p, 50, 50, 20, IconKind::Play, ink, 1.5f);
        paint_icon(p, 150, 50, 20, IconKind::Close, ink, 1.5f);
    });
    ImDrawData* dd = h.draw_data();
    ASSERT_NE(dd, nullptr);
    int left = 0, right = 0;
    for (int l = 0; l < dd->CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& vx = dd->CmdLists[l]->VtxBuffer;
        for (const ImDrawVert& v : vx) {
            if (v.col != ink.to_u32())
                continue;
            // Inside the two icons' boxes (half side 10, plus the stroke).
            bool in_play = v.pos.x >= 44 && v.pos.x <= 58.5f && v.pos.y >= 42 && v.pos.y <= 58;
            bool in_close = v.pos.x >= 139 && v.pos.x <= 161 && v.pos.y >= 39 && v.pos.y <= 61;
            EXPECT_TRUE(in_play || in_close) << v.pos.x << "," << v.pos.y;
            (v.pos.x < 100 ? left : right)++;
        }
    }
    EXPECT_GE(left, 3);   // the triangle
    EXPECT_GE(right, 4);  // two strokes
}

TEST(DrawListPainter, EllipsizeWithTheFonts) {
    Headless h{{200, 100}};
    h.frame([&](const dgui::FrameInput&) {
        const std::string text = "clipboard history entry";
        float whole = dgui::measure_text(text, 11).x;
        ASSERT_GT(whole, 0);
        EXPECT_EQ(ellipsize_to_width(text, 11, whole), text);  // exactly fitting
        std::string cut = ellipsize_to_width(text, 11, whole * 0.5f);
        ASSERT_GT(cut.size(), 3u);
        EXPECT_EQ(cut.substr(cut.size() - 3), "…");
        EXPECT_LE(dgui::measure_text(cut, 11).x, whole * 0.5f);
        EXPECT_EQ(text.rfind(cut.substr(0, cut.size() - 3), 0), 0u);
    });
}

}  // namespace
}  // namespace doz::dozada
