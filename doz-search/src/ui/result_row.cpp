/*
 * Paints one hit in layers, background first, then separator, icon and texts, and after that
 * handles the pointer: tooltips, selection and the menu. Selection and the wish to scroll live in
 * the shared rows, while opening, revealing and copying leave as actions that hold the row's
 * index. Column edges come from the caller's fit, which keeps the texts in line with the header.
 */
#include "ui/result_row.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <string>

#include "dgui/fonts.hpp"
#include "dgui/response.hpp"
#include "dgui/texture.hpp"
#include "ui/text_fit.hpp"
#include "ui/view_paint.hpp"

namespace doz::search {

using namespace draw;

void draw_result_row(ResultRows& rows, HitIcons& icons, const SearchPalette& pal, size_t i,
                     Rect row, const FittedColumns& f, std::vector<SearchAction>& out) {
    // The index must be below the number of results; it is not checked here.
    const SearchHit& hit = rows.results[i];
    dgui::Response r = dgui::allocate(row, "row", int(i), Sense::click);
    // Read before this frame's click is applied further down, so a newly clicked row gets its
    // highlight at the next draw.
    bool sel = rows.selected == i;
    if (sel) {
        paint().rect_filled(row, 0, pal.accent_soft);
    } else if (r.hovered) {
        paint().rect_filled(row, 0, pal.hover);
    }
    paint().line({row.x0, row.y1 - 0.5f}, {row.x1, row.y1 - 0.5f}, pal.divider, 1);
    if (sel)
        paint().rect_filled(Rect{row.x0, row.y0, row.x0 + 2.5f, row.y1}, 0, pal.accent);
    float cy = row.center().y;
    // A content hit has two lines of text: the icon and name move up 9 px and the hit line sits 10
    // px below the middle. With cy = 125 they lie at 116 and 135.
    float first = hit.from_content ? cy - 9 : cy;
    // The theme's icon for the file's type, else a drawn tile.
    Vec2 C{row.x0 + 20, first};
    Rect tile{C.x - 9, C.y - 9, C.x + 9, C.y + 9};
    if (const dgui::Texture* icon = icons.find_or_request(hit.path)) {
        dl()->AddImage(icon->id(), v(tile.x0, tile.y0), v(tile.x1, tile.y1));
    } else if (hit.from_content) {
        paint().rect_filled(tile, 4, pal.accent_soft);
        paint().rect(tile, 4, pal.border, 1);
        paint().line({C.x - 4.5f, C.y - 2.2f}, {C.x + 4.5f, C.y - 2.2f}, pal.content_mark, 1);
        paint().line({C.x - 4.5f, C.y + 1.6f}, {C.x + 1.5f, C.y + 1.6f}, pal.content_mark, 1);
    } else {
        paint().rect_filled(tile, 4, pal.surface);
        paint().rect(tile, 4, pal.border, 1);
        paint().rect(Rect{C.x - 3.75f, C.y - 4.75f, C.x + 3.75f, C.y + 4.75f}, 1, pal.accent, 1);
        paint().line({C.x - 2.25f, C.y - 1.4f}, {C.x + 2.25f, C.y - 1.4f}, pal.accent, 1);
        paint().line({C.x - 2.25f, C.y + 1.6f}, {C.x + 1.25f, C.y + 1.6f}, pal.accent, 1);
    }
    std::string name = file_name_of(hit.path);
    // The 48 is the 34 px indent of the text plus 14 px left free after it: a name column of 300
    // px gives the name 252 px. The uncut name is kept for the tooltip.
    std::string name_cut = truncate_to_width(name, 13, f.name - 48);
    paint().text_left_middle({row.x0 + 34, first}, 13, pal.text_strong, name_cut);
    if (hit.from_content) {
        std::string line_text = truncate_to_width(content_line_text(hit), 11, f.name - 44);
        paint().text_left_middle({row.x0 + 34, cy + 10}, 11, pal.text_weak, line_text);
    }
    std::string dir = parent_dir_of(hit.path);
    std::string dir_cut = truncate_to_width(dir, 11.5f, f.path - 18);
    paint().text_left_middle({f.b1 + 12, cy}, 11.5f, pal.text_normal, dir_cut);
    paint().text_right_middle({f.b3 - 10, cy}, 11.5f, pal.text_weak, size_text(hit.size));
    paint().text_left_middle({f.b3 + 12, cy}, 11.5f, pal.text_weak, mtime_text(hit.mtime));
    if (r.hovered) {
        ImVec2 m = ImGui::GetIO().MousePos;
        // A tooltip comes up only over the column whose text was really cut; comparing the cut
        // text with the whole one tells that without measuring again.
        if (m.x >= row.x0 + 10 && m.x < f.b1 - 4 && m.y >= row.y0 + 2 && m.y < row.y1 - 2 &&
            name_cut != name) {
            dgui::fonts().note(name);  // the cut-off part may hold new glyphs
            // Passed through "%s" because a file name may itself hold percent signs, which would
            // otherwise be read as format codes.
            ImGui::SetTooltip("%s", name.c_str());
        } else if (m.x >= f.b1 + 12 && m.x < f.b2 - 6 && dir_cut != dir) {
            dgui::fonts().note(dir);  // the cut-off part may hold new glyphs
            ImGui::SetTooltip("%s", dir.c_str());
        }
    }
    if (r.clicked)
        rows.selected = i;
    if (r.double_clicked)
        out.push_back({ActionTag::Open, i});
    // Scrolls to the item laid out last, so this has to run during the row's own turn in the list;
    // 0.5 puts it in the middle of the view.
    if (sel && rows.scroll_to_selected)
        ImGui::SetScrollHereY(0.5f);
    // The index gives each row a menu of its own. With one shared id, BeginPopup would succeed for
    // every drawn row and the entries would pile up in the same menu.
    std::string menu_id = fmt::format("row_menu_{}", i);
    if (r.secondary)
        ImGui::OpenPopup(menu_id.c_str());
    if (ImGui::BeginPopup(menu_id.c_str())) {
        struct Entry {
            const char* label;
            ActionTag tag;
        } entries[] = {{"打开", ActionTag::Open},
                       {"打开所在文件夹", ActionTag::Reveal},
                       {"复制文件名", ActionTag::CopyName},
                       {"复制完整路径", ActionTag::CopyPath},
                       {"复制所在目录", ActionTag::CopyDir}};
        for (const Entry& e : entries) {
            ImVec2 p = ImGui::GetCursorScreenPos();
            Rect item{p.x, p.y, p.x + 168, p.y + 26};
            ImGui::Dummy(v(168, 26));
            dgui::Response ir = dgui::allocate(item, e.label, Sense::click);
            if (ir.hovered)
                paint().rect_filled(item, 4, pal.hover);
            paint().text_left_middle({item.x0 + 8, item.center().y}, 13, pal.text_strong, e.label);
            if (ir.clicked) {
                // The action names the hit by its index alone, so it means this file only as long
                // as the results keep their order.
                out.push_back({e.tag, i});
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndPopup();
    }
}

}  // namespace doz::search
