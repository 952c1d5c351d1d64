/*
 * Submits an invisible button at a given rectangle and paints the hover fill and a glyph straight
 * into the window's draw list. The glyph offsets are the same as in draw_icon_glyph, so a shape
 * changed in one place has to be changed in the other to keep both looking alike.
 */
#include "ui/view/icon_button_use.hpp"

#include <imgui.h>

#include "ui/view/paint_text.hpp"

namespace doz::box {

// The ID must not be null and must be unique within the window, as there is no automatic numbering
// here. The layout cursor is moved to the rectangle and not put back, so a caller that goes on
// laying out items has to set it again.
IconButtonResult panel_icon_button(const char* id, const RectF& r, PanelGlyph glyph,
                                   const BoxPalette& pal) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImGui::SetCursorScreenPos(ImVec2(r.left, r.top));
    IconButtonResult out;
    out.clicked = ImGui::InvisibleButton(id, ImVec2(r.width(), r.height()));
    out.hovered = ImGui::IsItemHovered();
    // The fill goes into the draw list before the glyph, which would otherwise be covered.
    if (out.hovered)
        dl->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), im_col(pal.hover), 6);
    const ImU32 c = im_col(out.hovered ? pal.text_strong : pal.text);
    const float cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    auto seg = [&](float x0, float y0, float x1, float y1) {
        dl->AddLine(ImVec2(cx + x0, cy + y0), ImVec2(cx + x1, cy + y1), c, 1.4f);
    };
    // There is no default case, so the compiler can warn when a new glyph is left out.
    switch (glyph) {
        case PanelGlyph::More:
            for (float dx : {-5.0f, 0.0f, 5.0f})
                dl->AddCircleFilled(ImVec2(cx + dx, cy), 1.4f, c);
            break;
        case PanelGlyph::Close:
            seg(-4, -4, 4, 4);
            seg(4, -4, -4, 4);
            break;
        case PanelGlyph::List:
            for (float dy : {-5.0f, 0.0f, 5.0f}) {
                dl->AddCircleFilled(ImVec2(cx - 4.5f, cy + dy), 1.2f, c);
                seg(-1.5f, dy, 5, dy);
            }
            break;
        case PanelGlyph::Grid:
            for (auto [dx, dy] :
                 {std::pair{-4.5f, -4.5f}, {1.5f, -4.5f}, {-4.5f, 1.5f}, {1.5f, 1.5f}})
                dl->AddRectFilled(ImVec2(cx + dx, cy + dy), ImVec2(cx + dx + 3.2f, cy + dy + 3.2f),
                                  c, 1);
            break;
        case PanelGlyph::Sliders:
            for (auto [dx, dy] : {std::pair{2.6f, -4.0f}, {-2.6f, 0.0f}, {2.6f, 4.0f}}) {
                seg(-5.2f, dy, 5.2f, dy);
                dl->AddCircleFilled(ImVec2(cx + dx, cy + dy), 1.7f, c);
            }
            break;
        case PanelGlyph::ChevronLeft:
            seg(2, -4, -2, 0);
            seg(-2, 0, 2, 4);
            break;
        case PanelGlyph::ChevronRight:
            seg(-2, -4, 2, 0);
            seg(2, 0, -2, 4);
            break;
    }
    return out;
}

}  // namespace doz::box
