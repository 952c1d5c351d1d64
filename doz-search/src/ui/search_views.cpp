// Drawing of the search window.
//
// Index of sections:
//   [SECTION] Palette and helpers
//   [SECTION] Icons
//   [SECTION] Top bar (chip, query field, mode switch, search button)
//   [SECTION] Scope popup and panel
//   [SECTION] Category row
//   [SECTION] Result table (header, drags, rows, context menu)
//   [SECTION] Empty states and status bar
//   [SECTION] draw_main_window

#include "ui/search_views.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "dgui/fonts.hpp"
#include "dgui/painter.hpp"
#include "dgui/response.hpp"
#include "dgui/shadow.hpp"
#include "dgui/texture.hpp"
#include "doz/utf8.hpp"
#include "query/categories.hpp"

namespace doz::search {

using dgui::Color;
using dgui::Rect;
using dgui::Sense;
using dgui::Vec2;

// [SECTION] Palette and helpers

SearchPalette SearchPalette::light() {
    SearchPalette p;
    p.dark = false;
    p.background = Color::hex(0xFFFFFF);
    p.surface = Color::hex(0xF5F6F8);
    p.surface_raised = Color::hex(0xFFFFFF);
    p.border = Color::rgba(0, 0, 0, 22);
    p.text_strong = Color::hex(0x1B1C1E);
    p.text_normal = Color::hex(0x5B5F66);
    p.text_weak = Color::hex(0x7C828B);
    p.accent = Color::hex(0x0E7C7E);
    p.accent_soft = Color::hex(0x0E7C7E).with_alpha(24);
    p.hover = Color::rgba(0, 0, 0, 8);
    p.divider = Color::rgba(0, 0, 0, 13);
    p.notice = Color::hex(0xC42B1C);
    p.content_mark = Color::hex(0x1F8A55);
    return p;
}

SearchPalette SearchPalette::dark_look() {
    SearchPalette p;
    p.dark = true;
    p.background = Color::hex(0x1E1F22);
    p.surface = Color::hex(0x2A2C30);
    p.surface_raised = Color::hex(0x2C2E33);
    p.border = Color::rgba(255, 255, 255, 22);
    p.text_strong = Color::hex(0xF2F3F5);
    p.text_normal = Color::hex(0xB8BCC2);
    p.text_weak = Color::hex(0x9AA0A8);
    p.accent = Color::hex(0x4FD8CC);
    p.accent_soft = Color::hex(0x4FD8CC).with_alpha(38);
    p.hover = Color::rgba(255, 255, 255, 12);
    p.divider = Color::rgba(255, 255, 255, 18);
    p.notice = Color::hex(0xF17063);
    p.content_mark = Color::hex(0x63D093);
    return p;
}

const char* search_window_texts() {
    return "文件检索桌面此电脑可移动文件名内容名称路径大小修改时间图片压缩包应用程序视频音频其他"
           "输入关键词快速查找本地文件，支持系统通配符 ? 和 *，例如：我的工作计划"
           "输入要查找的文件内容，支持字面量或正则；大文件与二进制默认跳过"
           "正在建立文件索引…已扫描项，索引就绪后结果会自动刷新正在检索…按 Esc 可取消本次检索"
           "没有找到匹配的文件试试更短的关键词、去掉通配符，或切换检索范围与分类"
           "输入关键词开始检索支持 * ? 通配符、空格 AND，以及 ext: path: regex: 前缀"
           "[] 共匹配个文件（结果已截断，请细化关键词）正在建立索引… 检索中… · 索引用时"
           "内容检索第行列命中〖〗打开所在文件夹复制文件名完整路径目录选择文件夹…"
           "检索范围已更新，正在重建索引已复制路径阶段跳过不可读目录索引就绪：无法保存检索范围：";
}

namespace {

ImDrawList* dl() {
    return ImGui::GetWindowDrawList();
}
ImVec2 v(float x, float y) {
    return ImVec2(x, y);
}

dgui::DrawListPainter paint() {
    return dgui::DrawListPainter(dl());
}

Vec2 text_size(std::string_view t, float em) {
    return dgui::measure_text(t, em);
}

bool blank(const std::string& s) {
    return doz::is_blank(s);
}

}  // namespace

std::string truncate_to_width(std::string_view text, float em, float max_width) {
    if (max_width <= 0)
        return "";
    float w = text_size(text, em).x;
    if (w <= max_width)
        return std::string(text);
    size_t n = doz::utf8_char_count(text);
    auto prefix = [&](size_t k) {
        size_t i = 0, chars = 0;
        while (i < text.size() && chars < k) {
            ++i;
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
                ++i;
            ++chars;
        }
        return std::string(text.substr(0, i));
    };
    long k = long(std::floor(max_width / std::max(w, 1.0f) * float(n)));
    k = std::clamp<long>(k, 1, long(n) - 1);
    for (;;) {
        std::string s = prefix(size_t(k)) + "…";
        if (text_size(s, em).x <= max_width || k == 0)
            return s;
        --k;
    }
}

// [SECTION] Icons

void paint_kind_icon(const Rect& r, ScopeIconKind kind, Color c) {
    Vec2 C = r.center();
    float w = 1.2f;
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

namespace {

void category_glyph(const std::string& key, Vec2 C, Color c) {
    float w = 1.25f;
    ImU32 u = c.to_u32();
    if (key == "app") {
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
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
        for (int i = -1; i <= 1; ++i)
            dl()->AddCircleFilled(v(C.x + i * 4.2f, C.y), 1.25f, u);
    } else {
        dl()->AddRect(v(C.x - 5, C.y - 6.5f), v(C.x + 5, C.y + 6.5f), u, 1.2f, 0, w);
        paint().line({C.x - 2.5f, C.y - 1.5f}, {C.x + 2.5f, C.y - 1.5f}, c, w);
        paint().line({C.x - 2.5f, C.y + 2}, {C.x + 1.5f, C.y + 2}, c, w);
    }
}

// [SECTION] Top bar (chip, query field, mode switch, search button)

struct TopBar {
    Rect chip;
};

TopBar draw_top_bar(SearchApp& app, const SearchPalette& pal, Rect band,
                    std::vector<SearchAction>& out) {
    TopBar tb;
    Rect box = band.inset(12, 5, 12, 7);
    paint().rect_filled(box, 10, pal.surface_raised);
    paint().rect(box, 10, pal.border, 1);
    Rect content = box.inset(10, 5, 10, 5);
    float cy = content.center().y;
    float x = content.x0;

    // Scope chip.
    std::string label = scope_label(app.scope);
    float cw = std::clamp(text_size(label, 13).x + 54, 96.0f, 200.0f);
    Rect chip{x, cy - 16, x + cw, cy + 16};
    tb.chip = chip;
    dgui::Response r = dgui::allocate(chip, "scope_chip", Sense::click);
    if (r.hovered) {
        dgui::set_hand_cursor();
        paint().rect_filled(chip, 7, pal.hover);
    }
    paint_kind_icon(Rect{chip.x0 + 15 - 8.5f, cy - 8.5f, chip.x0 + 15 + 8.5f, cy + 8.5f},
                    scope_icon_kind(app.scope, app.index.drives), pal.text_normal);
    paint().text_left_middle({chip.x0 + 28, cy}, 13, pal.text_strong,
                             truncate_to_width(label, 13, cw - 52));
    Vec2 P{chip.x1 - 12, cy + 1};
    paint().line({P.x - 3, P.y - 1.8f}, {P.x, P.y + 1.4f}, pal.text_normal, 1.3f);
    paint().line({P.x, P.y + 1.4f}, {P.x + 3, P.y - 1.8f}, pal.text_normal, 1.3f);
    if (r.clicked) {
        app.scope_panel_open = !app.scope_panel_open;
        app.scope_panel_x = chip.x0;
        app.scope_panel_y = chip.y1 + 6;
        if (app.scope_panel_open)
            out.push_back({ActionTag::RefreshScopes});
    }
    x = chip.x1 + 6;

    // Query field.
    float avail = content.x1 - x;
    float qw = std::max(avail - 176, 140.0f);
    float qh = dgui::Fonts::pixel_size(14) + 4;
    ImGui::SetCursorScreenPos(v(x, cy - qh / 2));
    ImGui::PushFont(dgui::fonts().font(14));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, v(4, 2));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, pal.text_strong.to_u32());
    ImGui::SetNextItemWidth(qw);
    if (app.focus_query) {
        ImGui::SetKeyboardFocusHere();
    }
    char buf[4096];
    size_t n = std::min(app.query.size(), sizeof buf - 1);
    std::memcpy(buf, app.query.data(), n);
    buf[n] = 0;
    const char* hint =
        app.content_mode ? "输入要查找的文件内容，支持字面量或正则；大文件与二进制默认跳过"
                         : "输入关键词快速查找本地文件，支持系统通配符 ? 和 *，例如：我的工作计划";
    bool changed = ImGui::InputText("##query", buf, sizeof buf);
    bool focused = ImGui::IsItemActive();
    if (app.focus_query) {
        if (ImGuiInputTextState* st = ImGui::GetInputTextState(ImGui::GetItemID())) {
            st->Stb.cursor = st->Stb.select_start = st->Stb.select_end = st->CurLenW;
        }
        app.focus_query = false;
    }
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    // The toolkit reverts the field on Escape; Escape belongs to the window here (cancel,
    // hide or exit) and must not lose the query.
    bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    if (changed && !escape) {
        app.query = buf;
        app.selected.reset();
    }
    dgui::fonts().note(app.query);
    if (app.query.empty()) {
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
        bool current = (i == 1) == app.content_mode;
        if (current) {
            paint().rect_filled(half, 5, pal.accent_soft);
        } else if (hr.hovered) {
            paint().rect_filled(half, 5, pal.hover);
        }
        paint().text_centered(half.center(), 12, current ? pal.accent : pal.text_normal, names[i]);
        if (hr.clicked && !current) {
            app.content_mode = i == 1;
            app.clear_results();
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
    if (app.searching) {
        paint().rect_filled(Rect{C.x - 4.5f, C.y - 4.5f, C.x + 4.5f, C.y + 4.5f}, 2, pal.accent);
    } else {
        dl()->AddCircle(v(C.x - 1.5f, C.y - 1.5f), 5.2f, pal.accent.to_u32(), 0, 1.6f);
        paint().line({C.x + 2.2f, C.y + 2.2f}, {C.x + 5.7f, C.y + 5.7f}, pal.accent, 1.6f);
    }
    if (br.clicked)
        out.push_back({app.searching ? ActionTag::Cancel : ActionTag::Search});
    return tb;
}

// [SECTION] Scope popup and panel

struct PanelResult {
    std::optional<SearchScope> chosen;
    bool pick = false;
};

PanelResult draw_scope_panel(float width, const SearchScope& current,
                             const std::vector<ScopeOption>& options, const SearchPalette& pal) {
    PanelResult res;
    // The bands touch: without item spacing the list is exactly 34 px a row, so it scrolls
    // only when its rows pass 310 px.
    float list_h = std::min(34.0f * float(options.size()), 310.0f);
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
        paint().text_left_middle({row.x0 + 38, cy}, 13, cur ? pal.accent : pal.text_strong,
                                 truncate_to_width(o.label, 13, width - 76));
        if (cur) {
            paint().line({row.x1 - 23, cy}, {row.x1 - 20, cy + 3}, pal.accent, 1.6f);
            paint().line({row.x1 - 20, cy + 3}, {row.x1 - 14.5f, cy - 3.5f}, pal.accent, 1.6f);
        }
        if (r.clicked)
            res.chosen = o.scope;
    }
    ImGui::EndChild();
    ImVec2 p = ImGui::GetCursorScreenPos();
    paint().line({p.x + 6, p.y + 4.5f}, {p.x + width - 6, p.y + 4.5f}, pal.divider, 1);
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

void draw_scope_popup(SearchApp& app, const SearchPalette& pal, const Rect& chip,
                      std::vector<SearchAction>& out) {
    if (app.scope_panel_x == 0 && app.scope_panel_y == 0) {
        app.scope_panel_x = chip.x0;
        app.scope_panel_y = chip.y1 + 6;
    }
    ImGui::SetNextWindowPos(v(app.scope_panel_x, app.scope_panel_y));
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
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
    ImVec2 wp = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
    {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        ImVec2 display = ImGui::GetIO().DisplaySize;
        dl->PushClipRect(ImVec2(0, 0), display, false);
        Rect frame{wp.x, wp.y, wp.x + ws.x, wp.y + ws.y};
        dgui::draw_shadow(dl, frame, 6, {0, 6}, 18,
                          dgui::Color::rgba(0, 0, 0, pal.dark ? 140 : 34));
        dl->AddRectFilled(wp, ImVec2(frame.x1, frame.y1), pal.surface_raised.to_u32(), 6);
        dl->AddRect(wp, ImVec2(frame.x1, frame.y1), pal.border.to_u32(), 6, 0, 1);
        dl->PopClipRect();
    }
    std::vector<ScopeOption> options = app.scope_options;
    PanelResult res = draw_scope_panel(286, app.scope, options, pal);
    ImGui::End();
    if (res.chosen) {
        app.scope_panel_open = false;
        if (!(*res.chosen == app.scope)) {
            app.scope = *res.chosen;
            app.clear_results();
            out.push_back({ActionTag::UiChanged});
        }
    } else if (res.pick) {
        app.scope_panel_open = false;
        out.push_back({ActionTag::PickFolder});
    } else {
        ImGuiIO& io = ImGui::GetIO();
        for (int b = 0; b < 3; ++b) {
            if (!ImGui::IsMouseReleased(b))
                continue;
            Vec2 m{io.MousePos.x, io.MousePos.y};
            bool known = io.MousePos.x > -FLT_MAX;
            Rect popup{wp.x, wp.y, wp.x + ws.x, wp.y + ws.y};
            if (!known || (!popup.contains(m) && !chip.contains(m)))
                app.scope_panel_open = false;
        }
    }
}

// [SECTION] Category row

void draw_categories(SearchApp& app, const SearchPalette& pal, Rect row,
                     std::vector<SearchAction>& out) {
    static const std::vector<SearchCategory> cats = search_categories();
    float x0 = row.x0 + 14;
    float w = (row.width() - 28) / float(cats.size());
    for (size_t i = 0; i < cats.size(); ++i) {
        const SearchCategory& c = cats[i];
        Rect tile{x0 + i * w + 2, row.y0 + 2, x0 + (i + 1) * w - 2, row.y1 - 4};
        dgui::Response r = dgui::allocate(tile, "cat", int(i), Sense::click);
        if (r.hovered)
            dgui::set_hand_cursor();
        bool sel = c.key == app.category;
        if (!sel && r.hovered)
            paint().rect_filled(tile, 9, pal.hover);
        float cx = tile.center().x;
        paint().rect_filled(Rect{cx - 15, row.y0 + 4, cx + 15, row.y0 + 34}, 8,
                            sel ? pal.accent_soft : pal.surface);
        category_glyph(c.key, {cx, row.y0 + 19}, sel ? pal.accent : pal.text_normal);
        paint().text_centered({cx, row.y1 - 16}, 11.5f, sel ? pal.accent : pal.text_normal,
                              c.label);
        if (r.clicked && !sel) {
            app.category = c.key;
            app.clear_results();
            out.push_back({ActionTag::UiChanged});
        }
    }
}

// [SECTION] Result table (header, drags, rows, context menu)

void draw_header_cell(SearchApp& app, const SearchPalette& pal, Rect cell, float label_x,
                      const char* label, SortColumn col, const char* key,
                      std::vector<SearchAction>& out) {
    dgui::Response r = dgui::allocate(cell, std::string("sort:") + key, Sense::click);
    if (r.hovered)
        dgui::set_hand_cursor();
    bool active = app.sort_column == col;
    float cy = cell.center().y;
    paint().text_left_middle({label_x, cy}, 11.5f,
                             (r.hovered || active) ? pal.text_strong : pal.text_weak, label);
    if (active) {
        float x = label_x + text_size(label, 11.5f).x;
        float h = app.sort_desc ? -2 : 2, a = app.sort_desc ? 3 : -3;
        dl()->AddTriangleFilled(v(x + 2, cy + h), v(x + 10, cy + h), v(x + 6, cy + a),
                                pal.accent.to_u32());
    }
    if (r.clicked) {
        if (active) {
            app.sort_desc = !app.sort_desc;
        } else {
            app.sort_column = col;
            app.sort_desc = false;
        }
        sort_rows(app.results, app.selected, app.sort_column, app.sort_desc);
        out.push_back({ActionTag::UiChanged});
    }
}

void draw_row(SearchApp& app, HitIcons& icons, const SearchPalette& pal, size_t i, Rect row,
              const FittedColumns& f, std::vector<SearchAction>& out) {
    const SearchHit& hit = app.results[i];
    dgui::Response r = dgui::allocate(row, "row", int(i), Sense::click);
    bool sel = app.selected == i;
    if (sel) {
        paint().rect_filled(row, 0, pal.accent_soft);
    } else if (r.hovered) {
        paint().rect_filled(row, 0, pal.hover);
    }
    paint().line({row.x0, row.y1 - 0.5f}, {row.x1, row.y1 - 0.5f}, pal.divider, 1);
    if (sel)
        paint().rect_filled(Rect{row.x0, row.y0, row.x0 + 2.5f, row.y1}, 0, pal.accent);
    float cy = row.center().y;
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
        if (m.x >= row.x0 + 10 && m.x < f.b1 - 4 && m.y >= row.y0 + 2 && m.y < row.y1 - 2 &&
            name_cut != name) {
            dgui::fonts().note(name);  // the cut-off part may hold new glyphs
            ImGui::SetTooltip("%s", name.c_str());
        } else if (m.x >= f.b1 + 12 && m.x < f.b2 - 6 && dir_cut != dir) {
            dgui::fonts().note(dir);  // the cut-off part may hold new glyphs
            ImGui::SetTooltip("%s", dir.c_str());
        }
    }
    if (r.clicked)
        app.selected = i;
    if (r.double_clicked)
        out.push_back({ActionTag::Open, i});
    if (sel && app.scroll_to_selected)
        ImGui::SetScrollHereY(0.5f);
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
                out.push_back({e.tag, i});
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndPopup();
    }
}

void draw_table(SearchApp& app, HitIcons& icons, const SearchPalette& pal, Rect area,
                std::vector<SearchAction>& out) {
    FittedColumns f = fit_columns(area.x0, area.width(), app.col_widths);
    Rect header{area.x0, area.y0, area.x1, area.y0 + 30};
    paint().rect_filled(header, 0, pal.surface);
    paint().line({header.x0, header.y1 - 0.5f}, {header.x1, header.y1 - 0.5f}, pal.divider, 1);
    draw_header_cell(app, pal, {area.x0 + 4, header.y0, f.b1 - 8, header.y1}, area.x0 + 12, "名称",
                     SortColumn::Name, "name", out);
    draw_header_cell(app, pal, {f.b1 + 8, header.y0, f.b2 - 8, header.y1}, f.b1 + 12, "路径",
                     SortColumn::Path, "path", out);
    draw_header_cell(app, pal, {f.b2 + 8, header.y0, f.b3 - 8, header.y1}, f.b2 + 10, "大小",
                     SortColumn::Size, "size", out);
    draw_header_cell(app, pal, {f.b3 + 8, header.y0, area.x1 - 4, header.y1}, f.b3 + 12, "修改时间",
                     SortColumn::Mtime, "mtime", out);
    float bounds[3] = {f.b1, f.b2, f.b3};
    bool dragged_any = false;
    for (int i = 0; i < 3; ++i) {
        Rect h{bounds[i] - 4.5f, header.y0, bounds[i] + 4.5f, header.y1};
        dgui::Response r = dgui::allocate(h, "col_drag", i, Sense::drag);
        if (r.hovered || r.dragged) {
            dgui::set_resize_ew_cursor();
            paint().line({bounds[i], header.y0}, {bounds[i], header.y1}, pal.accent, 1);
        }
        if (r.dragged && std::fabs(r.drag_delta.x) > 0.01f) {
            drag_column(app.col_widths, i, r.drag_delta.x, f.w);
            dragged_any = true;
        }
    }
    if (dragged_any)
        out.push_back({ActionTag::UiChanged});
    f = fit_columns(area.x0, area.width(), app.col_widths);

    Rect body{area.x0, header.y1, area.x1, area.y1};
    if (app.results.empty()) {
        Vec2 c = body.center();
        const char *title, *sub;
        std::string subtitle;
        if (app.indexing && blank(app.query)) {
            title = "正在建立文件索引…";
            subtitle = fmt::format("已扫描 {} 项，索引就绪后结果会自动刷新", app.progress_count);
        } else if (!blank(app.query) && app.searching) {
            title = "正在检索…";
            subtitle = "按 Esc 可取消本次检索";
        } else if (!blank(app.query)) {
            title = "没有找到匹配的文件";
            subtitle = "试试更短的关键词、去掉通配符，或切换检索范围与分类";
        } else {
            title = "输入关键词开始检索";
            subtitle = "支持 * ? 通配符、空格 AND，以及 ext: path: regex: 前缀";
        }
        sub = subtitle.c_str();
        paint().text_centered({c.x, c.y - 12}, 15, pal.text_normal, title);
        paint().text_centered({c.x, c.y + 14}, 12, pal.text_weak, sub);
        return;
    }
    float row_h = app.content_mode ? 50.0f : 36.0f;
    ImGui::SetCursorScreenPos(v(body.x0, body.y0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, v(0, 0));
    ImGui::BeginChild("results", v(body.width(), body.height()), false);
    ImGuiListClipper clip;
    clip.Begin(int(app.results.size()), row_h);
    if (app.scroll_to_selected && app.selected) {
        clip.ForceDisplayRangeByIndices(int(*app.selected), int(*app.selected) + 1);
    }
    while (clip.Step()) {
        for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
            ImVec2 p = ImGui::GetCursorScreenPos();
            float w = ImGui::GetContentRegionAvail().x;
            ImGui::Dummy(v(w, row_h));
            draw_row(app, icons, pal, size_t(i), Rect{p.x, p.y, p.x + w, p.y + row_h}, f, out);
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

// [SECTION] Empty states and status bar

void draw_status(SearchApp& app, const SearchPalette& pal, Rect bar) {
    paint().line({bar.x0, bar.y0 + 0.5f}, {bar.x1, bar.y0 + 0.5f}, pal.divider, 1);
    float cy = bar.center().y;
    size_t count = app.content_mode ? app.listed_paths.size() : app.results.size();
    paint().text_left_middle({bar.x0 + 14, cy}, 12, pal.text_normal,
                             fmt::format("[{}] 共匹配 {} 个文件{}", scope_label(app.scope), count,
                                         app.partial ? "（结果已截断，请细化关键词）" : ""));
    std::string right;
    if (app.indexing) {
        right = fmt::format("正在建立索引… 已扫描 {} 项", app.progress_count);
    } else if (app.searching) {
        right = "检索中…";
    } else {
        right = fmt::format("{} · 索引 {} 项 · 用时 {} ms",
                            app.content_mode ? "内容检索" : "文件名检索", app.index_count,
                            app.last_search_ms);
    }
    paint().text_right_middle({bar.x1 - 14, cy}, 11, pal.text_weak, right);
    if (app.status)
        paint().text_centered(bar.center(), 11, pal.notice, *app.status);
}

}  // namespace

// [SECTION] draw_main_window

std::vector<SearchAction> draw_main_window(SearchApp& app, HitIcons& icons,
                                           const SearchPalette& pal, Rect area) {
    std::vector<SearchAction> out;
    ImGui::PushStyleColor(ImGuiCol_Text, pal.text_strong.to_u32());
    float y = area.y0 + 10;
    TopBar tb = draw_top_bar(app, pal, Rect{area.x0, y, area.x1, y + 56}, out);
    y += 56 + 4;
    draw_categories(app, pal, Rect{area.x0, y, area.x1, y + 66}, out);
    y += 66 + 4;
    float h = std::max(area.y1 - y - 30, 80.0f);
    draw_table(app, icons, pal, Rect{area.x0, y, area.x1, y + h}, out);
    app.scroll_to_selected = false;
    y += h;
    draw_status(app, pal, Rect{area.x0, y, area.x1, y + 30});
    ImGui::PopStyleColor();
    if (app.scope_panel_open)
        draw_scope_popup(app, pal, tb.chip, out);
    return out;
}

}  // namespace doz::search
