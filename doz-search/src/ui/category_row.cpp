/*
 * Splits the row into equal tiles, one a category, and paints and hit-tests each in a single pass.
 * The selected key lives in the query input, so a click changes it there, drops the rows found for
 * the old category and reports the change as an action.
 */
#include "ui/category_row.hpp"

#include "dgui/response.hpp"
#include "query/categories.hpp"
#include "ui/search_glyphs.hpp"
#include "ui/view_paint.hpp"

namespace doz::search {

using namespace draw;

void draw_category_row(QueryInput& input, ResultRows& rows, const SearchPalette& pal, Rect row,
                       std::vector<SearchAction>& out) {
    static const std::vector<SearchCategory> cats = search_categories();
    float x0 = row.x0 + 14;
    float w = (row.width() - 28) / float(cats.size());
    for (size_t i = 0; i < cats.size(); ++i) {
        const SearchCategory& c = cats[i];
        // Neighbouring tiles keep 4 px between them: a 528 px row with 5 categories gives w = 100,
        // so the first tile spans x0 + 2 to x0 + 98 and the second starts at x0 + 102.
        Rect tile{x0 + i * w + 2, row.y0 + 2, x0 + (i + 1) * w - 2, row.y1 - 4};
        dgui::Response r = dgui::allocate(tile, "cat", int(i), Sense::click);
        if (r.hovered)
            dgui::set_hand_cursor();
        bool sel = c.key == input.category;
        if (!sel && r.hovered)
            paint().rect_filled(tile, 9, pal.hover);
        float cx = tile.center().x;
        paint().rect_filled(Rect{cx - 15, row.y0 + 4, cx + 15, row.y0 + 34}, 8,
                            sel ? pal.accent_soft : pal.surface);
        paint_category_glyph(c.key, {cx, row.y0 + 19}, sel ? pal.accent : pal.text_normal);
        paint().text_centered({cx, row.y1 - 16}, 11.5f, sel ? pal.accent : pal.text_normal,
                              c.label);
        // A click on the chosen tile does nothing, so the rows on screen are kept.
        if (r.clicked && !sel) {
            input.category = c.key;
            rows.clear();
            out.push_back({ActionTag::UiChanged});
        }
    }
}

}  // namespace doz::search
