/*
 * Lays out the columns, runs the header and then draws the rows that are in view. The order
 * matters: a sort click reorders the results before any row is drawn, and a column drag changes
 * the stored widths before they are fitted a second time for the rows. With no results the body is
 * given to the empty state and no child window is opened.
 */
#include "ui/result_table.hpp"

#include <imgui.h>

#include <cmath>
#include <string>

#include "dgui/response.hpp"
#include "ui/empty_state.hpp"
#include "ui/result_row.hpp"
#include "ui/view_paint.hpp"

namespace doz::search {

using namespace draw;

namespace {

void draw_header_cell(ResultRows& rows, const SearchPalette& pal, Rect cell, float label_x,
                      const char* label, SortColumn col, const char* key,
                      std::vector<SearchAction>& out) {
    dgui::Response r = dgui::allocate(cell, std::string("sort:") + key, Sense::click);
    if (r.hovered)
        dgui::set_hand_cursor();
    // Taken before the click is handled, so it also tells below whether the click fell on the
    // column already sorted by.
    bool active = rows.sort_column == col;
    float cy = cell.center().y;
    paint().text_left_middle({label_x, cy}, 11.5f,
                             (r.hovered || active) ? pal.text_strong : pal.text_weak, label);
    if (active) {
        float x = label_x + text_size(label, 11.5f).x;
        // The base lies at cy + h and the tip at cy + a. Ascending gives +2 and -3, a triangle
        // pointing up; descending gives -2 and +3, pointing down.
        float h = rows.sort_desc ? -2 : 2, a = rows.sort_desc ? 3 : -3;
        dl()->AddTriangleFilled(v(x + 2, cy + h), v(x + 10, cy + h), v(x + 6, cy + a),
                                pal.accent.to_u32());
    }
    if (r.clicked) {
        // A click on the active column turns the direction round; another column starts ascending.
        if (active) {
            rows.sort_desc = !rows.sort_desc;
        } else {
            rows.sort_column = col;
            rows.sort_desc = false;
        }
        sort_rows(rows.results, rows.selected, rows.sort_column, rows.sort_desc);
        out.push_back({ActionTag::UiChanged});
    }
}

}  // namespace

void draw_result_table(ResultRows& rows, const QueryInput& input, const SearchRun& run,
                       const IndexState& index, HitIcons& icons, const SearchPalette& pal,
                       Rect area, std::vector<SearchAction>& out) {
    FittedColumns f = fit_columns(area.x0, area.width(), rows.col_widths);
    Rect header{area.x0, area.y0, area.x1, area.y0 + 30};
    paint().rect_filled(header, 0, pal.surface);
    paint().line({header.x0, header.y1 - 0.5f}, {header.x1, header.y1 - 0.5f}, pal.divider, 1);
    draw_header_cell(rows, pal, {area.x0 + 4, header.y0, f.b1 - 8, header.y1}, area.x0 + 12, "名称",
                     SortColumn::Name, "name", out);
    draw_header_cell(rows, pal, {f.b1 + 8, header.y0, f.b2 - 8, header.y1}, f.b1 + 12, "路径",
                     SortColumn::Path, "path", out);
    draw_header_cell(rows, pal, {f.b2 + 8, header.y0, f.b3 - 8, header.y1}, f.b2 + 10, "大小",
                     SortColumn::Size, "size", out);
    draw_header_cell(rows, pal, {f.b3 + 8, header.y0, area.x1 - 4, header.y1}, f.b3 + 12,
                     "修改时间", SortColumn::Mtime, "mtime", out);
    float bounds[3] = {f.b1, f.b2, f.b3};
    bool dragged_any = false;
    for (int i = 0; i < 3; ++i) {
        // The handle reaches 4.5 px to each side of the boundary, and the header cells stop 8 px
        // short of it, so a drag does not land on a sort cell.
        Rect h{bounds[i] - 4.5f, header.y0, bounds[i] + 4.5f, header.y1};
        dgui::Response r = dgui::allocate(h, "col_drag", i, Sense::drag);
        if (r.hovered || r.dragged) {
            dgui::set_resize_ew_cursor();
            paint().line({bounds[i], header.y0}, {bounds[i], header.y1}, pal.accent, 1);
        }
        // Moves of a hundredth of a pixel or less are dropped, so a handle held still does not
        // report a change each frame.
        if (r.dragged && std::fabs(r.drag_delta.x) > 0.01f) {
            drag_column(rows.col_widths, i, r.drag_delta.x, f.w);
            dragged_any = true;
        }
    }
    if (dragged_any)
        out.push_back({ActionTag::UiChanged});
    // Fitted again so that the rows drawn below use the widths just dragged.
    f = fit_columns(area.x0, area.width(), rows.col_widths);

    Rect body{area.x0, header.y1, area.x1, area.y1};
    if (rows.results.empty()) {
        draw_empty_state(input, run, index, pal, body);
        return;
    }
    // The clipper works out which rows are in view from this one height, so all rows must share
    // it; content mode needs the taller row for its second line of text.
    float row_h = input.content_mode ? 50.0f : 36.0f;
    ImGui::SetCursorScreenPos(v(body.x0, body.y0));
    // Without spacing each row advances the cursor by exactly row_h, as the clipper was told.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, v(0, 0));
    ImGui::BeginChild("results", v(body.width(), body.height()), false);
    ImGuiListClipper clip;
    clip.Begin(int(rows.results.size()), row_h);
    // A selected row out of view would be skipped, and the scroll request is carried out while
    // that row is drawn. Forcing its range, which must happen before the first Step, gets it
    // drawn; the end index is exclusive.
    if (rows.scroll_to_selected && rows.selected) {
        clip.ForceDisplayRangeByIndices(int(*rows.selected), int(*rows.selected) + 1);
    }
    while (clip.Step()) {
        for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
            ImVec2 p = ImGui::GetCursorScreenPos();
            float w = ImGui::GetContentRegionAvail().x;
            ImGui::Dummy(v(w, row_h));
            draw_result_row(rows, icons, pal, size_t(i), Rect{p.x, p.y, p.x + w, p.y + row_h}, f,
                            out);
        }
    }
    // EndChild is due whatever BeginChild returned, and the spacing pushed before the child is
    // popped after it.
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

}  // namespace doz::search
