/*
 * Opens a borderless window at the panel's place, paints its frame, and lets an inner function
 * draw the list and report what was clicked. The report is acted on only after the window has
 * ended: a scope is stored and the old rows dropped, a folder request goes out as an action, and
 * with neither, a mouse release outside closes the panel.
 */
#include "ui/scope_popup.hpp"

#include <imgui.h>

#include <cfloat>
#include <optional>

#include "dgui/response.hpp"
#include "dgui/shadow.hpp"
#include "ui/search_glyphs.hpp"
#include "ui/text_fit.hpp"
#include "ui/view_paint.hpp"

namespace doz::search {

using namespace draw;

namespace {

// What one frame of the panel was asked for: a scope, the folder picker, or nothing when both are
// unset.
struct PanelResult {
    std::optional<SearchScope> chosen;
    bool pick = false;
};

// The list grows with its options up to a cap: nine need 306 px and fit, ten need 340 px and
// scroll within 310. The picker row lies outside the scrolling child, so it stays in sight.
PanelResult draw_scope_panel(float width, const SearchScope& current,
                             const std::vector<ScopeOption>& options, const SearchPalette& pal) {
    PanelResult res;
    // The bands touch: without item spacing the list is exactly 34 px a row, so it scrolls
    // only when its rows pass 310 px.
    float list_h = std::min(34.0f * float(options.size()), 310.0f);
    // Held until the end of the function, so the divider and the picker row below the list join
    // without gaps too.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, v(0, 0));
    ImGui::BeginChild("scope_list", v(width, list_h), false);
    for (size_t i = 0; i < options.size(); ++i) {
        const ScopeOption& o = options[i];
        ImVec2 p = ImGui::GetCursorScreenPos();
        Rect row{p.x, p.y, p.x + width, p.y + 34};
        ImGui::Dummy(v(width, 34));
        bool cur = o.scope == current;
        dgui::Response r = dgui::allocate(row, "scope_entry", int(i), Sense::click);
        if (r.hovered)
            dgui::set_hand_cursor();
        if (cur) {
            paint().rect_filled(row, 7, pal.accent_soft);
        } else if (r.hovered) {
            paint().rect_filled(row, 7, pal.hover);
        }
        float cy = row.center().y;
        paint_kind_icon(Rect{row.x0 + 21 - 8.5f, cy - 8.5f, row.x0 + 21 + 8.5f, cy + 8.5f}, o.icon,
                        cur ? pal.accent : pal.text_normal);
        // The 76 is 38 px for the icon on the left and 38 px on the right, where the check mark
        // goes; a width of 286 leaves 210 px for the label.
        paint().text_left_middle({row.x0 + 38, cy}, 13, cur ? pal.accent : pal.text_strong,
                                 truncate_to_width(o.label, 13, width - 76));
        if (cur) {
            paint().line({row.x1 - 23, cy}, {row.x1 - 20, cy + 3}, pal.accent, 1.6f);
            paint().line({row.x1 - 20, cy + 3}, {row.x1 - 14.5f, cy - 3.5f}, pal.accent, 1.6f);
        }
        // The scope is copied out and not applied here, so the remaining rows of this frame are
        // still compared with the old one.
        if (r.clicked)
            res.chosen = o.scope;
    }
    ImGui::EndChild();
    ImVec2 p = ImGui::GetCursorScreenPos();
    paint().line({p.x + 6, p.y + 4.5f}, {p.x + width - 6, p.y + 4.5f}, pal.divider, 1);
    // Reserves the 9 px band whose middle, at 4.5, holds the divider line.
    ImGui::Dummy(v(width, 9));
    p = ImGui::GetCursorScreenPos();
    Rect row{p.x, p.y, p.x + width, p.y + 34};
    ImGui::Dummy(v(width, 34));
    dgui::Response r = dgui::allocate(row, "scope_pick", Sense::click);
    if (r.hovered) {
        dgui::set_hand_cursor();
        paint().rect_filled(row, 7, pal.hover);
    }
    float cy = row.center().y;
    paint_kind_icon(Rect{row.x0 + 12.5f, cy - 8.5f, row.x0 + 29.5f, cy + 8.5f},
                    ScopeIconKind::Folder, pal.text_normal);
    paint().text_left_middle({row.x0 + 38, cy}, 13, pal.text_normal, "选择文件夹…");
    if (r.clicked)
        res.pick = true;
    ImGui::PopStyleVar();
    return res;
}

}  // namespace

void draw_scope_popup(ScopePanel& panel, QueryInput& input, ResultRows& rows,
                      const SearchPalette& pal, const Rect& chip, std::vector<SearchAction>& out) {
    // Both coordinates at zero count as not placed yet: the panel then goes 6 px below the chip
    // and keeps that place in later frames.
    if (panel.x == 0 && panel.y == 0) {
        panel.x = chip.x0;
        panel.y = chip.y1 + 6;
    }
    ImGui::SetNextWindowPos(v(panel.x, panel.y));
    // The frame is painted here rather than by the toolkit, so that the shadow lies under
    // the fill and not over it.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, v(10, 10));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("doz_search_scope", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    // Begin has already read these window styles, so they are popped here and do not reach the
    // content. The counts must match the three variables and two colours pushed above.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    ImVec2 wp = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
    {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        ImVec2 display = ImGui::GetIO().DisplaySize;
        // The false replaces the window's own clip instead of narrowing it; otherwise the shadow,
        // which reaches past the window's edge, would be cut off. This is drawn before the content
        // so that it lies underneath.
        dl->PushClipRect(ImVec2(0, 0), display, false);
        Rect frame{wp.x, wp.y, wp.x + ws.x, wp.y + ws.y};
        dgui::draw_shadow(dl, frame, 6, {0, 6}, 18,
                          dgui::Color::rgba(0, 0, 0, pal.dark ? 140 : 34));
        dl->AddRectFilled(wp, ImVec2(frame.x1, frame.y1), pal.surface_raised.to_u32(), 6);
        dl->AddRect(wp, ImVec2(frame.x1, frame.y1), pal.border.to_u32(), 6, 0, 1);
        dl->PopClipRect();
    }
    std::vector<ScopeOption> options = panel.options;
    PanelResult res = draw_scope_panel(286, input.scope, options, pal);
    ImGui::End();
    if (res.chosen) {
        panel.open = false;
        // Choosing the current scope just closes the panel and keeps the rows.
        if (!(*res.chosen == input.scope)) {
            input.scope = *res.chosen;
            rows.clear();
            out.push_back({ActionTag::UiChanged});
        }
    } else if (res.pick) {
        panel.open = false;
        out.push_back({ActionTag::PickFolder});
    } else {
        ImGuiIO& io = ImGui::GetIO();
        // Covers the left, right and middle buttons. The toolkit marks an unknown pointer position
        // with -FLT_MAX, and a release there counts as outside.
        for (int b = 0; b < 3; ++b) {
            if (!ImGui::IsMouseReleased(b))
                continue;
            Vec2 m{io.MousePos.x, io.MousePos.y};
            bool known = io.MousePos.x > -FLT_MAX;
            Rect popup{wp.x, wp.y, wp.x + ws.x, wp.y + ws.y};
            if (!known || (!popup.contains(m) && !chip.contains(m)))
                panel.open = false;
        }
    }
}

}  // namespace doz::search
