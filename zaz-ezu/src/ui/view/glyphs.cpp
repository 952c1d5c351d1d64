/*
 * Draws small line glyphs from primitives and wraps them in a clickable square. icon_button first
 * submits an invisible toolkit button, then uses its hover state to choose the background and
 * colour it passes to draw_icon_glyph. Buttons without an ID share a static counter, so their
 * identity depends on the order of calls within a frame.
 */
#include "ui/view/glyphs.hpp"

#include <imgui.h>

#include <utility>

#include "ui/view/paint_text.hpp"

namespace doz::box {

// All offsets are pixels from the centre with y growing downwards, so the glyphs keep their size
// whatever the button measures.
void draw_icon_glyph(dgui::DrawListPainter& dl, float cx, float cy, IconGlyph glyph,
                     dgui::Color c) {
    auto seg = [&](float x0, float y0, float x1, float y1) {
        dl.line({cx + x0, cy + y0}, {cx + x1, cy + y1}, c, 1.4f);
    };
    switch (glyph) {
        case IconGlyph::More:
            for (float dx : {-5.0f, 0.0f, 5.0f})
                dl.circle_filled({cx + dx, cy}, 1.4f, c);
            break;
        case IconGlyph::Close:
            seg(-4, -4, 4, 4);
            seg(4, -4, -4, 4);
            break;
        case IconGlyph::List:
            for (float dy : {-5.0f, 0.0f, 5.0f}) {
                dl.circle_filled({cx - 4.5f, cy + dy}, 1.2f, c);
                seg(-1.5f, dy, 5, dy);
            }
            break;
        case IconGlyph::Grid:
            // Each pair is a square's top left corner. With a side of 3.2 the squares span -4.5 to
            // -1.3 and 1.5 to 4.7.
            for (auto [dx, dy] :
                 {std::pair{-4.5f, -4.5f}, {1.5f, -4.5f}, {-4.5f, 1.5f}, {1.5f, 1.5f}})
                dl.rect_filled({cx + dx, cy + dy, cx + dx + 3.2f, cy + dy + 3.2f}, 1, c);
            break;
        case IconGlyph::Sliders:
            for (auto [dx, dy] : {std::pair{2.6f, -4.0f}, {-2.6f, 0.0f}, {2.6f, 4.0f}}) {
                seg(-5.2f, dy, 5.2f, dy);
                dl.circle_filled({cx + dx, cy + dy}, 1.7f, c);
            }
            break;
        case IconGlyph::ChevronLeft:
            seg(2, -4, -2, 0);
            seg(-2, 0, 2, 4);
            break;
        case IconGlyph::ChevronRight:
            seg(-2, -4, 2, 0);
            seg(2, 0, -2, 4);
            break;
        default:
            break;
    }
}

IconButtonResponse icon_button(const char* id, const dgui::Rect& r, IconGlyph glyph,
                               const BoxPalette& pal) {
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(r.x0, r.y0));
    IconButtonResponse out;
    if (id) {
        out.clicked = ImGui::InvisibleButton(id, ImVec2(r.width(), r.height()));
        out.hovered = ImGui::IsItemHovered();
        // A fixed identity leaves the flow where it was.
        ImGui::SetCursorScreenPos(cursor);
    } else {
        // The next automatic identity: a running number within the frame.
        static int frame = -1, counter = 0;
        // The first automatic button of a new frame restarts the count, so the same call order
        // gives the same IDs again. The toolkit matches press and release by ID; a button
        // appearing earlier in the order between the two shifts the later ones.
        if (frame != ImGui::GetFrameCount()) {
            frame = ImGui::GetFrameCount();
            counter = 0;
        }
        ImGui::PushID(++counter);
        out.clicked = ImGui::InvisibleButton("##icon", ImVec2(r.width(), r.height()));
        out.hovered = ImGui::IsItemHovered();
        ImGui::PopID();
    }
    // Painting comes after the button because the colours need this frame's hover state.
    dgui::DrawListPainter dl(ImGui::GetWindowDrawList());
    if (out.hovered)
        dl.rect_filled(r, 6, box_color(pal.hover));
    draw_icon_glyph(dl, (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2, glyph,
                    box_color(out.hovered ? pal.text_strong : pal.text));
    return out;
}

}  // namespace doz::box
