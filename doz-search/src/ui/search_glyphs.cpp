/*
 * Draws small icons from lines, boxes, dots and triangles placed by offsets from a centre point,
 * so they need no image or font and take whatever colour the caller gives. One function chooses by
 * scope kind and the other by category key; neither keeps state.
 */
#include "ui/search_glyphs.hpp"

#include "ui/view_paint.hpp"

namespace doz::search {

using namespace draw;

// Uses only the rectangle's centre: the glyphs have a fixed size, at most about 15 px wide, and do
// not scale with it.
void paint_kind_icon(const Rect& r, ScopeIconKind kind, Color c) {
    Vec2 C = r.center();
    float w = 1.2f;
    // Takes corners as offsets from the centre. With the centre at (100, 50), the desktop's screen
    // runs from (93, 43.75) to (107, 53.25).
    auto box = [&](float x0, float y0, float x1, float y1, float rad) {
        paint().rect(Rect{C.x + x0, C.y + y0, C.x + x1, C.y + y1}, rad, c, w);
    };
    switch (kind) {
        case ScopeIconKind::Desktop:
            box(-7, -6.25f, 7, 3.25f, 1.5f);
            paint().line({C.x - 4, C.y + 5.5f}, {C.x + 4, C.y + 5.5f}, c, w);
            paint().line({C.x, C.y + 3}, {C.x, C.y + 5.5f}, c, w);
            break;
        case ScopeIconKind::Computer:
            box(-5, -6.5f, 5, 6.5f, 1.5f);
            paint().line({C.x - 3, C.y - 2.5f}, {C.x + 3, C.y - 2.5f}, c, w);
            dl()->AddCircleFilled(v(C.x, C.y + 4), 1, c.to_u32());
            break;
        case ScopeIconKind::Drive:
            box(-7.5f, -4, 7.5f, 4, 2);
            paint().line({C.x - 5, C.y}, {C.x + 5, C.y}, c, w);
            dl()->AddCircleFilled(v(C.x + 4.5f, C.y), 1, c.to_u32());
            break;
        case ScopeIconKind::Folder:
            box(-7, -3.5f, 7, 5.5f, 1.5f);
            paint().line({C.x - 7, C.y - 5}, {C.x - 2, C.y - 5}, c, w);
            break;
    }
}

// Keys are compared as exact text, and one that matches no branch gets the page with two lines at
// the end, so every category has a glyph.
void paint_category_glyph(const std::string& key, Vec2 C, Color c) {
    float w = 1.25f;
    ImU32 u = c.to_u32();
    if (key == "app") {
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                // Squares of 3.8 px at a step of 5 start at -4.4 and 0.6 and end at -0.6 and 4.4,
                // which leaves a 1.2 px gap and keeps the group centred.
                float x = C.x - 4.4f + i * 5, y = C.y - 4.4f + j * 5;
                dl()->AddRectFilled(v(x, y), v(x + 3.8f, y + 3.8f), u, 1);
            }
    } else if (key == "archive") {
        dl()->AddRect(v(C.x - 6.5f, C.y - 6), v(C.x + 6.5f, C.y + 6), u, 1.5f, 0, w);
        paint().line({C.x - 6.5f, C.y - 2}, {C.x + 6.5f, C.y - 2}, c, w);
        paint().line({C.x, C.y - 6}, {C.x, C.y + 2}, c, w);
    } else if (key == "image") {
        dl()->AddRect(v(C.x - 6.5f, C.y - 5.25f), v(C.x + 6.5f, C.y + 5.25f), u, 1.5f, 0, w);
        dl()->AddCircleFilled(v(C.x + 3, C.y - 2), 1.2f, u);
        paint().line({C.x - 5, C.y + 4}, {C.x - 1, C.y - 1}, c, w);
        paint().line({C.x - 1, C.y - 1}, {C.x + 5, C.y + 4}, c, w);
    } else if (key == "video") {
        dl()->AddTriangleFilled(v(C.x - 4, C.y - 5), v(C.x - 4, C.y + 5), v(C.x + 5, C.y), u);
    } else if (key == "audio") {
        paint().line({C.x + 1.5f, C.y + 4}, {C.x + 1.5f, C.y - 6}, c, w);
        paint().line({C.x + 1.5f, C.y - 6}, {C.x + 5, C.y - 4}, c, w);
        dl()->AddCircleFilled(v(C.x - 0.5f, C.y + 4), 2, u);
    } else if (key == "other") {
        // The index runs from -1 to 1, putting the three dots at -4.2, 0 and +4.2 from the centre.
        for (int i = -1; i <= 1; ++i)
            dl()->AddCircleFilled(v(C.x + i * 4.2f, C.y), 1.25f, u);
    } else {
        dl()->AddRect(v(C.x - 5, C.y - 6.5f), v(C.x + 5, C.y + 6.5f), u, 1.2f, 0, w);
        paint().line({C.x - 2.5f, C.y - 1.5f}, {C.x + 2.5f, C.y - 1.5f}, c, w);
        paint().line({C.x - 2.5f, C.y + 2}, {C.x + 1.5f, C.y + 2}, c, w);
    }
}

}  // namespace doz::search
