/*
 * Draws the band from left to right, with `x` carried past each part so the next one starts there.
 * Drawing and input happen in the same pass: a part tests its own click as it is drawn. Small
 * edits go straight into the state passed in, while work for the app is appended to `out`. The
 * chip's rectangle goes back to the caller to anchor the scope panel.
 */
#include "ui/top_bar.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

#include "dgui/fonts.hpp"
#include "dgui/response.hpp"
#include "ui/search_glyphs.hpp"
#include "ui/text_fit.hpp"
#include "ui/view_paint.hpp"

namespace doz::search {

using namespace draw;

TopBar draw_top_bar(QueryInput& input, ResultRows& rows, ScopePanel& panel, const SearchRun& run,
                    const IndexState& index, const SearchPalette& pal, Rect band,
                    std::vector<SearchAction>& out) {
    TopBar tb;
    Rect box = band.inset(12, 5, 12, 7);
    paint().rect_filled(box, 10, pal.surface_raised);
    paint().rect(box, 10, pal.border, 1);
    Rect content = box.inset(10, 5, 10, 5);
    float cy = content.center().y;
    float x = content.x0;

    // Scope chip.
    std::string label = scope_label(input.scope);
    // The label plus 54 for icon, arrow and margins, held between 96 and 200. A label 60 wide
    // gives 114; one 180 wide gives 200 and is cut to 148 below.
    float cw = std::clamp(text_size(label, 13).x + 54, 96.0f, 200.0f);
    Rect chip{x, cy - 16, x + cw, cy + 16};
    tb.chip = chip;
    dgui::Response r = dgui::allocate(chip, "scope_chip", Sense::click);
    if (r.hovered) {
        dgui::set_hand_cursor();
        paint().rect_filled(chip, 7, pal.hover);
    }
    paint_kind_icon(Rect{chip.x0 + 15 - 8.5f, cy - 8.5f, chip.x0 + 15 + 8.5f, cy + 8.5f},
                    scope_icon_kind(input.scope, index.handle.drives), pal.text_normal);
    paint().text_left_middle({chip.x0 + 28, cy}, 13, pal.text_strong,
                             truncate_to_width(label, 13, cw - 52));
    Vec2 P{chip.x1 - 12, cy + 1};
    paint().line({P.x - 3, P.y - 1.8f}, {P.x, P.y + 1.4f}, pal.text_normal, 1.3f);
    paint().line({P.x, P.y + 1.4f}, {P.x + 3, P.y - 1.8f}, pal.text_normal, 1.3f);
    if (r.clicked) {
        // The place is set on every click, but the scopes are refreshed only when the panel opens.
        panel.open = !panel.open;
        panel.x = chip.x0;
        panel.y = chip.y1 + 6;
        if (panel.open)
            out.push_back({ActionTag::RefreshScopes});
    }
    x = chip.x1 + 6;

    // Query field.
    float avail = content.x1 - x;
    // The gaps, switch and button to the right take 6 + 108 + 6 + 34 = 154 of the 176. With 500
    // available the field gets 324; below 316 it stays at 140 and the parts after it move past the
    // content edge.
    float qw = std::max(avail - 176, 140.0f);
    // Font height plus the frame padding of 2 above and below; the two must change together or the
    // field is no longer centred on `cy`.
    float qh = dgui::Fonts::pixel_size(14) + 4;
    ImGui::SetCursorScreenPos(v(x, cy - qh / 2));
    ImGui::PushFont(dgui::fonts().font(14));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, v(4, 2));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, pal.text_strong.to_u32());
    ImGui::SetNextItemWidth(qw);
    if (input.focus_query) {
        // Has to come before InputText, because it aims at the next widget.
        ImGui::SetKeyboardFocusHere();
    }
    char buf[4096];
    // The field edits a copy of at most 4095 bytes, leaving room for the closing zero; the query
    // itself changes only when an edit is taken over below.
    size_t n = std::min(input.query.size(), sizeof buf - 1);
    std::memcpy(buf, input.query.data(), n);
    buf[n] = 0;
    const char* hint =
        input.content_mode
            ? "输入要查找的文件内容，支持字面量或正则；大文件与二进制默认跳过"
            : "输入关键词快速查找本地文件，支持系统通配符 ? 和 *，例如：我的工作计划";
    bool changed = ImGui::InputText("##query", buf, sizeof buf);
    bool focused = ImGui::IsItemActive();
    if (input.focus_query) {
        if (ImGuiInputTextState* st = ImGui::GetInputTextState(ImGui::GetItemID())) {
            // Puts the cursor and both ends of the selection at the end of the text, so typing
            // adds to the query instead of replacing it.
            st->Stb.cursor = st->Stb.select_start = st->Stb.select_end = st->CurLenW;
        }
        input.focus_query = false;
    }
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    // The toolkit reverts the field on Escape; Escape belongs to the window here (cancel,
    // hide or exit) and must not lose the query.
    bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    if (changed && !escape) {
        input.query = buf;
        // The selected row belonged to the old query.
        rows.selected.reset();
    }
    dgui::fonts().note(input.query);
    // Tested after the edit, so the hint goes in the frame the first character arrives. The clip
    // keeps a long hint from running under the mode switch.
    if (input.query.empty()) {
        dl()->PushClipRect(v(x, cy - qh), v(x + qw, cy + qh), true);
        paint().text_left_middle({x + 4, cy}, 14, pal.text_weak, hint);
        dl()->PopClipRect();
    }
    if (focused)
        paint().rect(box, 10, pal.accent, 1.2f);
    x += qw + 6;

    // Mode switch.
    Rect sw{x, cy - 15, x + 108, cy + 15};
    paint().rect_filled(sw, 7, pal.surface);
    const char* names[2] = {"文件名", "内容"};
    for (int i = 0; i < 2; ++i) {
        Rect half =
            Rect{sw.x0 + i * 54.0f, sw.y0, sw.x0 + (i + 1) * 54.0f, sw.y1}.inset(2, 2, 2, 2);
        dgui::Response hr = dgui::allocate(half, "mode", i, Sense::click);
        if (hr.hovered)
            dgui::set_hand_cursor();
        // Half 0 stands for names and half 1 for content: with `content_mode` false, i = 0
        // compares false with false and is current.
        bool current = (i == 1) == input.content_mode;
        if (current) {
            paint().rect_filled(half, 5, pal.accent_soft);
        } else if (hr.hovered) {
            paint().rect_filled(half, 5, pal.hover);
        }
        paint().text_centered(half.center(), 12, current ? pal.accent : pal.text_normal, names[i]);
        // A click on the current half does nothing, so it can't empty the rows. A real switch
        // clears them, since they were found in the other mode.
        if (hr.clicked && !current) {
            input.content_mode = i == 1;
            rows.clear();
            out.push_back({ActionTag::UiChanged});
        }
    }
    x = sw.x1 + 6;

    // Search / stop button.
    Rect bt{x, cy - 15, x + 34, cy + 15};
    dgui::Response br = dgui::allocate(bt, "search_button", Sense::click);
    if (br.hovered) {
        dgui::set_hand_cursor();
        paint().rect_filled(bt, 6, pal.hover);
    }
    Vec2 C = bt.center();
    // The same flag picks the icon here and the action below, so a click does what the button
    // shows.
    if (run.searching) {
        paint().rect_filled(Rect{C.x - 4.5f, C.y - 4.5f, C.x + 4.5f, C.y + 4.5f}, 2, pal.accent);
    } else {
        dl()->AddCircle(v(C.x - 1.5f, C.y - 1.5f), 5.2f, pal.accent.to_u32(), 0, 1.6f);
        paint().line({C.x + 2.2f, C.y + 2.2f}, {C.x + 5.7f, C.y + 5.7f}, pal.accent, 1.6f);
    }
    if (br.clicked)
        out.push_back({run.searching ? ActionTag::Cancel : ActionTag::Search});
    return tb;
}

}  // namespace doz::search
