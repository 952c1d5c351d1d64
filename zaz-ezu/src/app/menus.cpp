/*
 * Builds the menus as flat lists of entries that carry their own action, choosing the lines from
 * the options and from what is clicked, targeted and visible in the item model. The remaining
 * functions turn such a list into a width, a height, a clamped rectangle and line positions.
 * Height and positions both count 25 per line and 7 per separator, so a change to one has to be
 * made in the other.
 */
#include "app/menus.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include "dad/paths.hpp"

namespace doz::box {

namespace fs = std::filesystem;

namespace {

MenuEntry line(std::string label, std::optional<BoxAction> a, MenuGlyph icon, bool ticked = false) {
    MenuEntry e;
    e.label = std::move(label);
    e.action = std::move(a);
    e.icon = icon;
    e.ticked = ticked;
    return e;
}
MenuEntry separator() {
    MenuEntry e;
    e.separator = true;
    return e;
}
MenuEntry header(std::string label, MenuGlyph icon) {
    MenuEntry e = line(std::move(label), std::nullopt, icon);
    e.header = true;
    return e;
}

std::string trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n\f\v");
    return std::string(s.substr(b, e - b + 1));
}

const dad::LibraryEntry* find_entry(const std::vector<dad::LibraryEntry>& list, const fs::path& p) {
    for (const auto& e : list)
        if (same_path(e.path, p))
            return &e;
    return nullptr;
}
const VisibleItem* find_row(const std::vector<VisibleItem>& rows, const fs::path& p) {
    for (const auto& r : rows)
        if (same_path(r.entry->path, p))
            return &r;
    return nullptr;
}

}  // namespace

// Maps 120..255 onto 0..1, a stored value below 120 showing as 0. For example 188 gives 68 / 135,
// about 0.504.
float acrylic_slider_value(uint16_t stored) {
    return std::min(float(std::clamp<unsigned>(stored, 120, 255) - 120) / 135.0f, 1.0f);
}

// Positions outside 0..1 are clamped first, which keeps the result within 120..255. A slider at
// 0.5 gives 187.5, which rounds to 188.
uint16_t acrylic_from_slider(float v) {
    const double a = std::round(120.0 + 135.0 * double(std::clamp(v, 0.0f, 1.0f)));
    return uint16_t(std::clamp(a, 0.0, 65535.0));
}

std::vector<MenuEntry> more_menu_items(const dad::OrganizerConfig& c, bool blurs) {
    std::vector<MenuEntry> out;
    out.push_back(line("刷新", act::Refresh{}, MenuGlyph::Refresh));
    out.push_back(line("打开收纳库", act::OpenLibrary{}, MenuGlyph::Folder));
    out.push_back(line("自动收纳桌面", act::CollectDesktop{}, MenuGlyph::Collect));
    out.push_back(line(c.show_hidden ? "隐藏系统隐藏项目" : "显示隐藏项目", act::ToggleShowHidden{},
                       c.show_hidden ? MenuGlyph::Hidden : MenuGlyph::Shown));
    out.push_back(line(c.single_click_open ? "改为双击打开" : "改为单击打开",
                       act::ToggleSingleClick{}, MenuGlyph::SingleClick));
    out.push_back(separator());
    out.push_back(
        line("打开后自动收起", act::ToggleCloseAfterOpen{}, MenuGlyph::Open, c.close_after_open));
    out.push_back(line("点击外部后收起", act::ToggleCloseOnOutside{}, MenuGlyph::CloseOnOutside,
                       c.close_on_outside));
    // Disables a line but leaves its tick and slider value as stored, so the setting can still be
    // read while it has no effect.
    const auto no_blur = [&](MenuEntry e) {
        if (!blurs) {
            e.disabled = true;
            e.tooltip = kNoBlurTip;
        }
        return e;
    };
    out.push_back(no_blur(line("压克力背景", act::ToggleAcrylic{}, MenuGlyph::Acrylic, c.acrylic)));
    if (c.acrylic) {
        MenuEntry s = line("透明度", std::nullopt, MenuGlyph::None);
        s.slider = acrylic_slider_value(c.acrylic_alpha);
        out.push_back(no_blur(std::move(s)));
    }
    out.push_back(separator());
    out.push_back(line("新建分类", act::BeginNewCategory{}, MenuGlyph::Plus));
    out.push_back(line("平台设置", act::OpenHostSettings{}, MenuGlyph::Gear));
    out.push_back(line("关于zur", act::ShowAbout{}, MenuGlyph::About));
    return out;
}

std::vector<MenuEntry> empty_area_items() {
    return {line("刷新", act::Refresh{}, MenuGlyph::Refresh),
            line("新建文件夹…", act::BeginNewFolder{}, MenuGlyph::Plus),
            line("自动收纳桌面", act::CollectDesktop{}, MenuGlyph::Collect),
            separator(),
            line("全选", act::SelectAll{}, MenuGlyph::Check),
            line("打开收纳库", act::OpenLibrary{}, MenuGlyph::Folder),
            line("打开桌面目录", act::OpenDesktopDir{}, MenuGlyph::Folder)};
}

// Which lines appear follows mostly from the clicked path: whether it is in the library, is a
// folder or has a category is asked of P, even when other targets differ. Moving, categorizing and
// deleting then apply to all of `targets`.
std::vector<MenuEntry> item_menu_items(const ItemModel& model, const fs::path& P,
                                       const std::vector<fs::path>& targets) {
    const size_t n = targets.size();
    const bool in_library = dad::path_starts_with(P, model.org.library);
    const VisibleItem* row = find_row(model.visible, P);
    const dad::LibraryEntry* lib_entry = find_entry(*model.library_items, P);
    // A clicked path with no visible row falls back to its library entry; found in neither, it is
    // treated as a file.
    const bool is_folder = row ? row->entry->is_dir : (lib_entry && lib_entry->is_dir);
    // Expanding is offered only while the search is blank; a search of spaces alone counts as
    // blank.
    const bool no_search = trimmed(model.search).empty();
    std::vector<MenuEntry> out;

    if (n < 2) {
        out.push_back(line(is_folder ? "打开文件夹" : "打开", act::Open{P}, MenuGlyph::Open));
        if (in_library && is_folder && no_search) {
            const bool open = model.expanded.contains(P);
            out.push_back(line(open ? "折叠" : "展开", act::ExpandFolder{P},
                               open ? MenuGlyph::Collapse : MenuGlyph::Expand));
        }
        if (in_library && is_folder)
            out.push_back(line("新建子文件夹…", act::BeginNewFolder{P}, MenuGlyph::Plus));
        else if (!in_library)
            out.push_back(
                line("收纳到盒子", act::Collect{std::nullopt, targets}, MenuGlyph::Collect));
        out.push_back(line("在资源管理器中显示", act::Reveal{P}, MenuGlyph::Folder));
        out.push_back(line("属性", act::Properties{P}, MenuGlyph::About));
        out.push_back(separator());
        out.push_back(line("复制完整路径", act::CopyPath{P.string()}, MenuGlyph::Copy));
        out.push_back(line("复制文件名", act::CopyPath{P.filename().string()}, MenuGlyph::Copy));
        out.push_back(line("重命名…", act::BeginRename{P}, MenuGlyph::Rename));
    } else {
        out.push_back(header(fmt::format("已选中 {} 项", n), MenuGlyph::Check));
        std::string all;
        for (size_t i = 0; i < n; ++i) {
            if (i)
                all += '\n';
            all += targets[i].string();
        }
        out.push_back(line("复制全部路径", act::CopyPath{std::move(all)}, MenuGlyph::Copy));
    }
    out.push_back(separator());

    out.push_back(header("移入文件夹", MenuGlyph::Folder));
    const std::optional<fs::path> parent = row ? row->parent : std::nullopt;
    // Folders among the targets are left out, so none is offered a move into itself, and so is the
    // folder the clicked row already sits in. Only the clicked row's parent is checked; other
    // targets may already be in a folder that is offered.
    for (const auto& e : *model.library_items) {
        if (!e.is_dir)
            continue;
        if (std::any_of(targets.begin(), targets.end(),
                        [&](const fs::path& t) { return same_path(t, e.path); }))
            continue;
        if (parent && same_path(*parent, e.path))
            continue;
        out.push_back(line(fmt::format("移入「{}」", e.name), act::MoveInto{targets, e.path},
                           MenuGlyph::Collect));
    }
    out.push_back(line("选择文件夹…", act::ChooseFolderAndMove{targets}, MenuGlyph::Folder));
    out.push_back(separator());

    // One target shown below the top level (depth above 0) is enough to drop the category lines
    // for the whole selection. They are dropped too when P is in neither the library nor the
    // desktop list.
    const bool nested = std::any_of(targets.begin(), targets.end(), [&](const fs::path& t) {
        const VisibleItem* r = find_row(model.visible, t);
        return r && r->depth > 0;
    });
    const dad::LibraryEntry* E = lib_entry ? lib_entry : find_entry(*model.desktop_items, P);
    if (nested || !E) {
        if (in_library)
            out.push_back(
                line("放回桌面", act::PutBackAt{std::nullopt, targets}, MenuGlyph::PutBack));
    } else {
        std::vector<MenuEntry> cats;
        for (const auto& c : model.config().categories) {
            if (c.key == E->category)
                continue;
            // An item already in the library only changes category; one outside it is collected
            // and given the category in the same action.
            std::optional<BoxAction> a;
            if (in_library)
                a = act::AssignCategory{targets, c.key};
            else
                a = act::Collect{c.key, targets};
            cats.push_back(
                line(fmt::format("归入「{}」", c.label), std::move(a), MenuGlyph::Category));
        }
        if (!cats.empty()) {
            out.push_back(header(in_library ? "移动到分类" : "收纳到分类", MenuGlyph::Category));
            for (auto& c : cats)
                out.push_back(std::move(c));
        }
        if (in_library) {
            if (E->manual)
                out.push_back(line("清除手动分类", act::ClearManualCategory{targets},
                                   MenuGlyph::ClearManualCategory));
            out.push_back(separator());
            out.push_back(
                line("放回桌面", act::PutBackAt{std::nullopt, targets}, MenuGlyph::PutBack));
        } else {
            out.push_back(separator());
        }
    }
    MenuEntry del =
        line(n < 2 ? std::string("删除到回收站") : fmt::format("删除选中 {} 项到回收站", n),
             act::AskDelete{targets}, MenuGlyph::Delete);
    del.danger = true;
    out.push_back(std::move(del));
    out.push_back(separator());
    out.push_back(line("取消选择", act::ClearSelection{}, MenuGlyph::None));
    out.push_back(line("打开桌面目录", act::OpenDesktopDir{}, MenuGlyph::Folder));
    return out;
}

// The upper bound rises with `min_width`, because std::clamp is undefined when its bounds are
// reversed. With a minimum of 180, a label of 100 gives 180, one of 200 gives 252 and one of 400
// gives 320.
float menu_width(const std::vector<MenuEntry>& entries, float min_width,
                 const std::function<float(std::string_view)>& measure) {
    float w = 0;
    for (const auto& e : entries)
        if (!e.separator)
            w = std::max(w, measure(e.label));
    return std::clamp(w + 30 + 22, min_width, std::max(min_width, 320.0f));
}

// Untitled, five lines and one separator need 125 + 7 + 6 + 8 = 146; a title adds 20. Past 460, or
// the panel's height less 24, the menu is cut short and the scroll given to menu_line_tops brings
// the other lines into view.
float menu_height(const std::vector<MenuEntry>& entries, bool titled, float panel_height) {
    size_t s = 0;
    for (const auto& e : entries)
        s += e.separator ? 1 : 0;
    const float h = 25.0f * float(entries.size() - s) + 7.0f * float(s) + (titled ? 26 : 6) + 8;
    return std::min({h, panel_height - 24, 460.0f});
}

// Keeps 6 points from the panel's edges: in a panel from 0 to 400, a menu 200 wide asked for at
// 300 moves to 194. When the menu is larger than the panel, the inner std::max lifts the upper
// bound to the lower one, so the menu starts at the left or top margin and runs over the other
// side.
dgui::Rect menu_placement(const OpenMenu& m, const dgui::Rect& P, float H) {
    const float W = m.width;
    const float X = std::clamp(m.x, P.x0 + 6, std::max(P.x0 + 6, P.x1 - W - 6));
    const float Y = std::clamp(m.y, P.y0 + 6, std::max(P.y0 + 6, P.y1 - H - 6));
    return {X, Y, X + W, Y + H};
}

// The result has one top per entry, in the same order. For an untitled menu at 100 without scroll,
// a line, a separator and a line get 106, 131 and 138.
std::vector<float> menu_line_tops(const std::vector<MenuEntry>& entries, const dgui::Rect& menu,
                                  bool titled, float scroll) {
    std::vector<float> out;
    out.reserve(entries.size());
    float y = (titled ? menu.y0 + 30 : menu.y0 + 4) + 2 - scroll;
    for (const auto& e : entries) {
        out.push_back(y);
        y += e.separator ? 7.0f : 25.0f;
    }
    return out;
}

}  // namespace doz::box
