/*
 * Draws the open dialog over the panel each frame and turns its buttons into at most one queued
 * action. draw_dialog picks a card size from the variant's index, passes a shared context to the
 * function for the active alternative and gets an Outcome back. The input fields edit the strings
 * inside that alternative directly, so it has to stay alive until the visit is over. The dialog
 * functions neither close the dialog nor touch the queue; they only report what was chosen.
 */
#include "ui/view/dialogs.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>

#include "dad/order.hpp"
#include "dad/paths.hpp"
#include "dgui/fonts.hpp"
#include "dgui/painter.hpp"
#include "dgui/text_widgets.hpp"
#include "ui/view/paint_text.hpp"
#include "ui/view/view_helpers.hpp"

namespace doz::box {

namespace {

// Looked up by the variant's index, so the order here must follow the order of the dialog
// alternatives. The heights go with the fixed offsets in the functions below: a dialog that gains
// a line needs a taller entry.
constexpr dgui::Size kCards[] = {{320, 168}, {320, 176}, {320, 182},
                                 {320, 214}, {360, 196}, {360, 304}};

// The y is the vertical middle of the line, not its top or baseline.
void text_at(dgui::DrawListPainter& dl, float x, float y, float em, const Rgba8& c,
             std::string_view s) {
    dl.text_left_middle({x, y}, em, box_color(c), s);
}

// Empty for a root or for a path that ends in a separator, since neither has a last component;
// both callers test for that and use a fixed text instead.
std::string lossy_name(const std::filesystem::path& p) {
    const auto n = p.filename();
    if (n.empty())
        return {};
    return n.string();
}

// The id is hashed against the current window's ID stack, so this matches a field only when called
// in the same window and ID scope that draws it.
bool active(const char* id) {
    return ImGui::GetActiveID() == ImGui::GetID(id);
}

// An input box with a frameless field; the field takes the focus when `focus` is set.
bool input_box(dgui::DrawListPainter& dl, const char* id, const dgui::Rect& box, std::string& text,
               std::string_view hint, float em, const BoxPalette& pal, bool focus) {
    dl.rect_filled(box, 6, box_color(pal.background_alt));
    dgui::LineEditStyle st;
    st.em = em;
    st.text = box_color(pal.text_strong);
    st.hint = box_color(pal.text_faint);
    st.margin = {0, 0};
    const dgui::Rect edit{box.x0 + 8, box.y0 + 2, box.x1 - 8, box.y1 - 2};
    // Focus is requested only while the field is not yet active, so a field that is already being
    // edited is not asked to take it again on every frame.
    const auto r = dgui::line_edit(id, edit, text, hint, st, focus && !active(id));
    // A name that is not UTF-8 shows its marks in the edit too, where its text scrolled to.
    if (text.find("\xef\xbf\xbd") != std::string::npos) {
        float scroll = 0;
        // Only the active field has an edit state to read a scroll from; any other field is taken
        // as unscrolled, at 0.
        if (active(id))
            if (const ImGuiInputTextState* s = ImGui::GetInputTextState(ImGui::GetID(id)))
                scroll = s->ScrollX;
        dl.push_clip(edit);
        mark_replacements(dl, text, edit.x0 - scroll, (edit.y0 + edit.y1) / 2, em, st.text);
        dl.pop_clip();
    }
    return r.focused;
}

// What every dialog function needs for one frame. It holds references, so it must not outlive the
// draw_dialog call that builds it. The card is in screen coordinates, and contents are placed by
// offsets from its corners.
struct Ctx {
    PanelView& v;
    PanelFrame& f;
    dgui::DrawListPainter& dl;
    const BoxPalette& pal;
    dgui::Rect card;
    bool enter;
};

// The content and buttons of each dialog; returns (action, cancel).
struct Outcome {
    std::optional<BoxAction> action;
    bool close = false;
};

// Enter is not looked at here, so a stray key press cannot confirm a deletion; it takes the
// button.
Outcome delete_confirm(Ctx& c, dlg::DeleteConfirm& d) {
    const float x0 = c.card.x0, y0 = c.card.y0;
    text_at(c.dl, x0 + 20, y0 + 30, 15.0f, c.pal.text_strong, "移到回收站？");
    text_at(c.dl, x0 + 20, y0 + 62, 11.5f, c.pal.text,
            fmt::format("将 {} 项移入回收站，可在回收站还原。", d.paths.size()));
    text_at(c.dl, x0 + 20, y0 + 84, 11.0f, c.pal.text_faint, "清空回收站后将无法恢复。");
    const auto b = dialog_buttons(c.card.x1, c.card.y1, c.pal, "删除", 1);
    Outcome o;
    if (b.confirm)
        o.action = act::Delete{d.paths};
    o.close = b.cancel;
    return o;
}

// The field writes into d.name, which keeps the text from frame to frame. A blank name yields no
// action even on Enter, so the dialog stays open for more typing.
Outcome rename(Ctx& c, dlg::Rename& d) {
    const float x0 = c.card.x0, y0 = c.card.y0, x1 = c.card.x1;
    text_at(c.dl, x0 + 20, y0 + 28, 15.0f, c.pal.text_strong, "重命名");
    input_box(c.dl, "##rename", {x0 + 20, y0 + 48, x1 - 20, y0 + 76}, d.name, {}, 12.5f, c.pal,
              true);
    const auto b = dialog_buttons(c.card.x1, c.card.y1, c.pal, "确定", 0);
    Outcome o;
    if ((b.confirm || c.enter) && !blank(d.name))
        o.action = act::Rename{d.path, d.name};
    o.close = b.cancel;
    return o;
}

// The parent is fixed when the dialog opens and goes into the action as it is; only the name is
// edited here. The location line is worked out again each frame from that parent and the current
// desktop path.
Outcome new_folder(Ctx& c, dlg::NewFolder& d) {
    const float x0 = c.card.x0, y0 = c.card.y0, x1 = c.card.x1;
    text_at(c.dl, x0 + 20, y0 + 28, 15.0f, c.pal.text_strong, "新建文件夹");
    input_box(c.dl, "##new-folder", {x0 + 20, y0 + 48, x1 - 20, y0 + 76}, d.name, {}, 12.5f, c.pal,
              true);
    text_at(c.dl, x0 + 20, y0 + 100, 10.5f, c.pal.text_faint,
            new_folder_location(d.parent, c.v.model.org.desktop));
    text_at(c.dl, x0 + 20, y0 + 119, 10.5f, c.pal.text_faint,
            "同名时自动编号，不会覆盖已有文件夹。");
    const auto b = dialog_buttons(c.card.x1, c.card.y1, c.pal, "创建", 0);
    Outcome o;
    if ((b.confirm || c.enter) && !blank(d.name))
        o.action = act::CreateFolder{d.parent, d.name};
    o.close = b.cancel;
    return o;
}

Outcome new_category(Ctx& c, dlg::NewCategory& d) {
    const float x0 = c.card.x0, y0 = c.card.y0, x1 = c.card.x1;
    text_at(c.dl, x0 + 20, y0 + 26, 15.0f, c.pal.text_strong, "新建分类");
    // Read before either field is drawn. The name field claims the focus on every frame unless the
    // extensions field is active; without this test it would pull the focus back as soon as the
    // user clicked into the second field.
    const bool ext_has_focus = active("##cat-exts");
    input_box(c.dl, "##cat-name", {x0 + 20, y0 + 44, x1 - 20, y0 + 72}, d.name,
              "分类名称，如「设计稿」", 12.0f, c.pal, !ext_has_focus);
    input_box(c.dl, "##cat-exts", {x0 + 20, y0 + 82, x1 - 20, y0 + 110}, d.exts,
              "扩展名，空格分隔，如 psd ai sketch", 12.0f, c.pal, false);
    text_at(c.dl, x0 + 20, y0 + 128, 10.5f, c.pal.text_faint, "只改分类记录，不会移动任何文件。");
    const auto b = dialog_buttons(c.card.x1, c.card.y1, c.pal, "创建", 0);
    Outcome o;
    // Only the name is required. The extensions go on as the raw typed string, which may be empty;
    // nothing here splits or checks them.
    if ((b.confirm || c.enter) && !blank(d.name))
        o.action = act::CreateCategory{d.name, d.exts};
    o.close = b.cancel;
    return o;
}

// As with deletion, Enter does not confirm. The action copies the dialog's own path list, the one
// whose size is shown, so the user agrees to exactly the items that are passed on.
Outcome collect_confirm(Ctx& c, dlg::CollectConfirm& d) {
    const float x0 = c.card.x0, y0 = c.card.y0;
    std::string lib = lossy_name(c.v.model.org.library);
    if (lib.empty())
        lib = "收纳库";
    text_at(c.dl, x0 + 20, y0 + 30, 15.0f, c.pal.text_strong, "收纳桌面文件？");
    text_at(c.dl, x0 + 20, y0 + 64, 11.5f, c.pal.text,
            fmt::format("将桌面上的 {} 项移入收纳库「{}」。", d.paths.size(), lib));
    text_at(c.dl, x0 + 20, y0 + 88, 11.0f, c.pal.text, "桌面图标会消失，文件不会被删除；");
    text_at(c.dl, x0 + 20, y0 + 108, 11.0f, c.pal.text_faint, "之后可在盒子里把它们拖回桌面。");
    const auto b = dialog_buttons(c.card.x1, c.card.y1, c.pal, "收纳", 0);
    Outcome o;
    if (b.confirm)
        o.action = act::ConfirmCollect{d.paths};
    o.close = b.cancel;
    return o;
}

Outcome about(Ctx& c) {
    const float x0 = c.card.x0, y0 = c.card.y0, x1 = c.card.x1, y1 = c.card.y1;
    const dgui::Color white = dgui::Color::rgb(255, 255, 255);
    c.dl.rect_filled({x0 + 20, y0 + 22, x0 + 56, y0 + 58}, 10, box_color(c.pal.accent));
    c.dl.rect({x0 + 29, y0 + 31, x0 + 47, y0 + 49}, 3, white, 1.6f);
    c.dl.line({x0 + 29, y0 + 40}, {x0 + 47, y0 + 40}, white, 1.6f);
    text_at(c.dl, x0 + 70, y0 + 33, 16.0f, c.pal.text_strong, "rariv");
    text_at(c.dl, x0 + 70, y0 + 54, 10.5f, c.pal.text_faint,
            "v0.1.2 · 文件收纳到独立库目录，拖出即放回桌面");
    c.dl.line({x0 + 20, y0 + 78}, {x1 - 20, y0 + 78}, box_color(c.pal.divider), 1.0f);
    // Folders count as items in the line below but add nothing to the byte total.
    uint64_t bytes = 0;
    for (const auto& e : *c.v.model.library_items)
        if (!e.is_dir)
            bytes += e.size;
    text_at(c.dl, x0 + 20, y0 + 98, 11.5f, c.pal.text,
            fmt::format("已收纳 {} 项 · {} 个分类 · {}", c.v.model.library_items->size(),
                        c.v.model.config().categories.size(), dad::human_size(bytes)));
    static constexpr std::pair<const char*, const char*> kGuide[] = {
        {"桌面 → 分类标签", "收纳进库；文件从桌面移走"},
        {"库内拖到标签", "只改分类，文件不动"},
        {"拖出面板", "放回原生桌面"},
        {"拖入文件", "收纳到库，可拖到标签指定分类"},
        {"Ctrl+点击 / Ctrl+F", "多选 / 搜索"},
    };
    // Five rows at a step of 24 put the last one at y0 + 222, above the button, whose top is at
    // 304 - 44 = 260 on a full-height card.
    float y = y0 + 126;
    for (const auto& [l, r] : kGuide) {
        text_at(c.dl, x0 + 20, y, 11.0f, c.pal.text_strong, l);
        text_at(c.dl, x0 + 132, y, 11.0f, c.pal.text_faint, r);
        y += 24;
    }
    const dgui::Rect ok{x1 - 108, y1 - 44, x1 - 16, y1 - 16};
    // The invisible button supplies only the click and the hover state; the visible one is painted
    // over the same rectangle afterwards. IsItemHovered refers to the last item submitted, so no
    // other item may come between the two calls.
    ImGui::SetCursorScreenPos(iv(ok.x0, ok.y0));
    const bool clicked = ImGui::InvisibleButton("##about-ok", iv(ok.width(), ok.height()));
    const bool hover = ImGui::IsItemHovered();
    if (hover)
        c.f.cursor = dgui::PointerShape::hand;
    c.dl.rect_filled(ok, 6, box_color(hover ? scale_bytes(c.pal.accent, 0.9f) : c.pal.accent));
    paint_text_centred(c.dl, "知道了", ok, 12.0f, dgui::Color::rgb(255, 255, 255));
    Outcome o;
    o.close = clicked;
    return o;
}

}  // namespace

dgui::Size dialog_card_size(size_t tag) {
    // A tag past the table gets the last entry, so six entries turn tag 9 into 5.
    return kCards[std::min(tag, std::size(kCards) - 1)];
}

// Centres first, then pulls each edge in on its own, so a small panel shrinks the card instead of
// shifting it. In a panel from 0 to 300, a card 320 wide would run from -10 to 310 and is cut to 8
// to 292.
dgui::Rect dialog_card(const dgui::Rect& P, size_t tag) {
    const dgui::Size s = dialog_card_size(tag);
    const float cx = (P.x0 + P.x1) / 2, cy = (P.y0 + P.y1) / 2;
    dgui::Rect r{cx - s.w / 2, cy - s.h / 2, cx + s.w / 2, cy + s.h / 2};
    r.x0 = std::max(r.x0, P.x0 + 8);
    r.y0 = std::max(r.y0, P.y0 + 8);
    r.x1 = std::min(r.x1, P.x1 - 8);
    r.y1 = std::min(r.y1, P.y1 - 8);
    return r;
}

// The desktop is compared as a path before the name is taken, otherwise its own folder name would
// be shown. A parent ending in Work gives 将在「Work」中创建.
std::string new_folder_location(const std::filesystem::path& parent,
                                const std::filesystem::path& desktop) {
    if (dad::paths_equal(parent, desktop))
        return label_create_on_desktop;
    const std::string name = lossy_name(parent);
    if (name.empty())
        return label_create_on_desktop;
    return fmt::format("将在「{}」中创建", name);
}

void draw_dialog(PanelView& v, PanelFrame& f) {
    if (!v.panel.dialog)
        return;
    dgui::DrawListPainter dl(ImGui::GetWindowDrawList());
    const BoxPalette& pal = *v.palette;
    const dgui::Rect& P = v.panel_rect;
    dl.rect_filled(P, 14, box_color(Rgba8{0, 0, 0, 60}));
    const size_t tag = v.panel.dialog->index();
    const dgui::Rect card = dialog_card(P, tag);
    dl.rect_filled(card, 12, box_color(pal.surface));
    dl.rect(card, 12, box_color(pal.border), 1.0f);
    // Both Enter keys count. The result is worked out once and handed over in the context; the
    // three dialogs with a text field use it.
    const bool enter =
        f.input.count_pressed(dgui::Key::enter) + f.input.count_pressed(dgui::Key::keypad_enter) >
        0;
    Ctx c{v, f, dl, pal, card, enter};
    // The final else takes every alternative not named above, so a newly added dialog type would
    // compile and show the about card until it gets its own branch.
    Outcome o = std::visit(
        [&](auto& d) -> Outcome {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, dlg::DeleteConfirm>)
                return delete_confirm(c, d);
            else if constexpr (std::is_same_v<T, dlg::Rename>)
                return rename(c, d);
            else if constexpr (std::is_same_v<T, dlg::NewFolder>)
                return new_folder(c, d);
            else if constexpr (std::is_same_v<T, dlg::NewCategory>)
                return new_category(c, d);
            else if constexpr (std::is_same_v<T, dlg::CollectConfirm>)
                return collect_confirm(c, d);
            else
                return about(c);
        },
        *v.panel.dialog);
    // An action wins over a cancel in the same frame. The reset destroys the alternative that d
    // referred to, which is possible here because the action carries its own copies of the paths
    // and names.
    if (o.action) {
        v.panel.dialog.reset();
        v.panel.pending_actions.push_back(std::move(*o.action));
    } else if (o.close) {
        v.panel.dialog.reset();
    }
}

// The dialogs' texts in one string, with format placeholders left out, as in 已收纳 项 · 个分类. Nothing
// ties it to the literals above, so a wording changed there has to be changed here by hand.
std::string dialog_texts() {
    return "移到回收站？ 将 项移入回收站，可在回收站还原。 清空回收站后将无法恢复。 删除 取消 "
           "重命名 确定 "
           "新建文件夹 将在桌面创建 将在「」中创建 同名时自动编号，不会覆盖已有文件夹。 创建 "
           "新建分类 "
           "分类名称，如「设计稿」 扩展名，空格分隔，如 psd ai sketch "
           "只改分类记录，不会移动任何文件。 "
           "收纳桌面文件？ 将桌面上的 项移入收纳库「」。 桌面图标会消失，文件不会被删除； "
           "之后可在盒子里把它们拖回桌面。 收纳 收纳库 v0.1.2 · "
           "文件收纳到独立库目录，拖出即放回桌面 "
           "已收纳 项 · 个分类 桌面 → 分类标签 收纳进库；文件从桌面移走 库内拖到标签 "
           "只改分类，文件不动 "
           "拖出面板 放回原生桌面 拖入文件 收纳到库，可拖到标签指定分类 Ctrl+点击 / Ctrl+F 多选 / "
           "搜索 "
           "知道了 ";
}

}  // namespace doz::box
