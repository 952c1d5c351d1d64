#include "ui/view/tab_bar.hpp"

#include <algorithm>
#include <cmath>

#include "app/update.hpp"
#include "dgui/fonts.hpp"
#include "doz/config_store.hpp"
#include "ui/view/glyphs.hpp"
#include "ui/view/paint_text.hpp"

namespace doz::box {

namespace {

constexpr float kLabelEm = 12;
constexpr float kTabPad = 24;
constexpr float kTabGap = 5;
constexpr float kPlusW = 28;
constexpr float kFirstOffset = 4;

struct Tab {
    std::string label;
    Page page;
    std::string key;  // page_key
    float width = 0;
    RectF rect;
    bool selected = false;
};

std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string_view::npos)
        return {};
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

bool is_other(const Tab& t) {
    return t.page.kind == Page::Kind::Category && t.page.key == "other";
}

RectF meet(const RectF& a, const RectF& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// Lays the file's own category list out in the new order under its lock; the box's
// copy then takes the file's list. Without the lock the memory order stays as it is.
void write_order(BoxApp& app, const std::vector<std::string>& keys) {
    const auto path = dad::organizer_toml_path();
    auto lock = lock_config(path);
    if (!lock)
        return;
    dad::OrganizerConfig file = dad::OrganizerConfig::load();
    file.categories = reorder_categories(file.categories, keys);
    if (!file.save())
        return;
    app.model.cfg.categories = file.categories;
    app.model.org.config.categories = file.categories;
}

void commit_drop(BoxApp& app, const std::vector<Tab>& slots, size_t n_virtual,
                 const TabDrag& drag) {
    std::vector<std::string> order;
    for (const Tab& t : slots)
        if (t.page.kind == Page::Kind::Category)
            order.push_back(t.page.key);
    const size_t slot = drag.insert_at;
    size_t pos = slot < n_virtual ? 0 : slot - n_virtual;
    const bool last_other = !slots.empty() && is_other(slots.back());
    const size_t limit = last_other && !order.empty() ? order.size() - 1 : order.size();
    pos = std::min(pos, limit);
    std::string dragged = drag.key.starts_with("k:") ? drag.key.substr(2) : drag.key;
    order.insert(order.begin() + std::ptrdiff_t(pos), std::move(dragged));

    auto& cats = app.model.cfg.categories;
    std::vector<dad::Category> next = reorder_categories(cats, order);
    const bool same = std::equal(next.begin(), next.end(), cats.begin(), cats.end(),
                                 [](const auto& a, const auto& b) { return a.key == b.key; });
    if (same)
        return;
    cats = next;
    app.model.org.config.categories = next;
    std::vector<std::string> keys;
    for (const auto& c : next)
        keys.push_back(c.key);
    write_order(app, keys);
    app.model.organizer_stamp = organizer_toml_stamp();

    std::vector<dad::CategoryTotal> sums;
    for (const auto& c : cats) {
        auto it =
            std::find_if(app.model.category_summaries.begin(), app.model.category_summaries.end(),
                         [&](const auto& s) { return s.key == c.key; });
        if (it != app.model.category_summaries.end())
            sums.push_back(*it);
        else
            sums.push_back({c.key, c.label, 0, 0});
    }
    app.model.category_summaries = std::move(sums);
    app.model.refresh_visible();
}

}  // namespace

std::string page_key(const Page& p) {
    switch (p.kind) {
        case Page::Kind::Desktop:
            return "desktop";
        case Page::Kind::All:
            return "all";
        case Page::Kind::Recent:
            return "recent";
        case Page::Kind::Category:
            return "k:" + p.key;
    }
    return {};
}

size_t clamp_insert_slot(size_t raw, size_t n_slots, size_t n_virtual, bool last_is_other) {
    const size_t lo = std::min(n_slots, n_virtual);
    const size_t hi = std::max(n_slots - (last_is_other ? 1 : 0), lo);
    return std::clamp(raw, lo, hi);
}

std::vector<dad::Category> reorder_categories(const std::vector<dad::Category>& list,
                                              const std::vector<std::string>& keys) {
    std::vector<dad::Category> rest = list, out;
    for (const auto& k : keys) {
        auto it = std::find_if(rest.begin(), rest.end(), [&](const auto& c) { return c.key == k; });
        if (it == rest.end())
            continue;
        out.push_back(std::move(*it));
        rest.erase(it);
    }
    for (auto& c : rest)
        out.push_back(std::move(c));
    auto other =
        std::find_if(out.begin(), out.end(), [](const auto& c) { return c.key == "other"; });
    if (other != out.end())
        std::rotate(other, other + 1, out.end());
    return out;
}

float dragged_tab_centre(float pointer_x, float lo, float hi, float w) {
    const float half = w / 2;
    if (hi - lo < w)
        return (lo + hi) / 2;
    return std::clamp(pointer_x, lo + half, hi - half);
}

void draw_tab_bar(PanelView& v, PanelFrame& f, const RectF& strip) {
    BoxApp& app = *v.app;
    const BoxPalette& pal = *v.palette;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const bool searching = !trim(app.model.search).empty();

    // 1-2. The tabs and the content width.
    std::vector<Tab> tabs;
    auto add = [&tabs](std::string label, Page page) {
        Tab t;
        t.label = std::move(label);
        t.key = page_key(page);
        t.page = std::move(page);
        tabs.push_back(std::move(t));
    };
    add("桌面", Page::desktop());
    add("全部", Page::all());
    add("最近", Page::recent());
    const size_t n_virtual = 3;
    for (const auto& s : app.model.category_summaries)
        add(s.label, Page::category(s.key));
    float content = kPlusW + kTabGap;
    for (Tab& t : tabs) {
        t.width = dgui::measure_text(t.label, kLabelEm).x + kTabPad;
        t.selected = !searching && t.page == app.model.page;
        content += t.width + kTabGap;
    }

    // 3-4. Overflow, the visible span and the scroll range.
    const float sw = strip.width();
    const bool overflow = content > sw - 20 + 0.5f;
    const float vis_l = strip.left + (overflow ? 31 : 10);
    const float vis_r = strip.right - (overflow ? 31 : 10);
    const float vis_w = vis_r - vis_l;
    const float max_scroll = std::max(content + kFirstOffset - vis_w, 0.0f);
    auto clamp_target = [&] {
        app.tab_scroll_target = std::clamp(app.tab_scroll_target, 0.0f, max_scroll);
    };

    // 5. The wheel.
    const bool over_strip = v.pointer && strip.contains(v.pointer->first, v.pointer->second);
    if (!app.tab_drag && !v.input_blocked && over_strip) {
        float dx = 0, dy = 0;
        for (const auto& e : f.input.events)
            if (const auto* w = std::get_if<dgui::WheelEvent>(&e)) {
                dx += w->delta.x;
                dy += w->delta.y;
            }
        const float d = std::fabs(dx) > std::fabs(dy) ? dx : dy;
        if (std::fabs(d) > 0.01f)
            app.tab_scroll_target -= d;
    }
    clamp_target();

    // 7. The selected tab in view.
    bool snap = false;
    if (!app.tab_drag) {
        auto sel = std::find_if(tabs.begin(), tabs.end(), [](const Tab& t) { return t.selected; });
        const std::string k = sel == tabs.end() ? std::string() : sel->key;
        if (k != app.tab_scrolled_key) {
            if (sel != tabs.end()) {
                float x = kFirstOffset;
                for (auto it = tabs.begin(); it != sel; ++it)
                    x += it->width + kTabGap;
                if (app.tab_scroll_target > x)
                    app.tab_scroll_target = x;
                else if (x + sel->width > app.tab_scroll_target + vis_w)
                    app.tab_scroll_target = x + sel->width - vis_w;
            }
            app.tab_scrolled_key = k;
            snap = true;
        }
    }
    clamp_target();

    // 9. The arrows.
    if (overflow) {
        const float cy = (strip.top + strip.bottom) / 2;
        const RectF left{strip.left + 10, cy - 13, strip.left + 28, cy + 13};
        const RectF right{strip.right - 28, cy - 13, strip.right - 10, cy + 13};
        if (icon_button("##tab-left", left, IconGlyph::ChevronLeft, pal)) {
            app.tab_scroll_target =
                std::clamp(app.tab_scroll_target - kTabArrowStep, 0.0f, max_scroll);
        }
        if (icon_button("##tab-right", right, IconGlyph::ChevronRight, pal)) {
            app.tab_scroll_target =
                std::clamp(app.tab_scroll_target + kTabArrowStep, 0.0f, max_scroll);
        }
    }

    // 10. Easing.
    const float gap = app.tab_scroll_target - app.tab_scroll;
    if (snap || std::fabs(gap) <= kTabSnap) {
        app.tab_scroll = app.tab_scroll_target;
    } else {
        app.tab_scroll += gap * kTabEasing;
        app.port.request_redraw_after(kPaceActiveMs);
    }

    // 11. The drag's slots and insertion slot.
    std::vector<Tab> slots;
    float w_d = 0;
    size_t insert = 0;
    if (app.tab_drag) {
        for (const Tab& t : tabs) {
            if (t.key == app.tab_drag->key)
                w_d = t.width;
            else
                slots.push_back(t);
        }
        if (slots.size() == tabs.size())
            app.tab_drag.reset();  // its category has gone
    }
    if (!app.tab_drag)
        slots = tabs;
    if (app.tab_drag) {
        const float px = v.pointer ? v.pointer->first : -10000.0f;
        size_t raw = slots.size();
        float x = vis_l + kFirstOffset - app.tab_scroll;
        for (size_t i = 0; i < slots.size(); ++i) {
            if (x + 0.5f * slots[i].width > px) {
                raw = i;
                break;
            }
            x += slots[i].width + kTabGap;
        }
        insert = clamp_insert_slot(raw, slots.size(), n_virtual,
                                   !slots.empty() && is_other(slots.back()));
    }

    // 12. Layout.
    float x = vis_l + kFirstOffset - app.tab_scroll;
    float g = x;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (app.tab_drag && i == insert) {
            g = x;
            x += w_d + kTabGap;
        }
        slots[i].rect = {x, strip.top + 7, x + slots[i].width, strip.top + 35};
        x += slots[i].width + kTabGap;
    }
    if (app.tab_drag && insert == slots.size()) {
        g = x;
        x += w_d + kTabGap;
    }
    const RectF plus{x, strip.top + 7, x + kPlusW, strip.top + 35};
    const RectF span{vis_l, strip.top, vis_r, strip.bottom};

    // 13. Paint.
    dl->PushClipRect(ImVec2(vis_l, strip.top), ImVec2(vis_r, strip.bottom), true);
    for (const Tab& t : slots) {
        const RectF& r = t.rect;
        const bool drop = t.page.kind == Page::Kind::Category && v.drop_target_category &&
                          *v.drop_target_category == t.page.key;
        const bool hover = v.pointer && r.contains(v.pointer->first, v.pointer->second);
        dgui::Color label = box_color(pal.text);
        if (drop) {
            dl->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), im_col(pal.accent),
                              8);
            label = dgui::Color::rgb(255, 255, 255);
        } else if (t.selected) {
            dl->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom),
                              im_col(pal.accent_soft), 8);
            dl->AddRect(ImVec2(r.left + 0.5f, r.top + 0.5f),
                        ImVec2(r.right - 0.5f, r.bottom - 0.5f),
                        im_col(scale_bytes(pal.accent, 0.45f)), 8, 0, 1.0f);
            label = box_color(pal.accent);
        } else if (hover) {
            dl->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), im_col(pal.hover),
                              8);
        }
        paint_text_centred(dl, t.label, r, kLabelEm, label);
    }
    if (app.tab_drag) {
        dl->AddRectFilled(ImVec2(g - 2.5f - 1.25f, strip.top + 10),
                          ImVec2(g - 2.5f + 1.25f, strip.top + 32), im_col(pal.accent), 1.2f);
    }
    dl->AddRect(ImVec2(plus.left + 0.5f, plus.top + 0.5f),
                ImVec2(plus.right - 0.5f, plus.bottom - 0.5f), im_col(pal.border), 8, 0, 1.0f);
    paint_text_centred(dl, "+", plus, 15, box_color(pal.text_faint));
    dl->PopClipRect();
    if (app.tab_drag) {
        auto it = std::find_if(tabs.begin(), tabs.end(),
                               [&](const Tab& t) { return t.key == app.tab_drag->key; });
        const float c =
            dragged_tab_centre(v.pointer ? v.pointer->first : -10000.0f, vis_l, vis_r, w_d);
        const float half = w_d / 2;
        dl->AddRectFilled(ImVec2(c - half, strip.top + 9), ImVec2(c + half, strip.top + 37),
                          im_col(pal.shadow), 8);
        const RectF r{c - half, strip.top + 7, c + half, strip.top + 35};
        dl->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), im_col(pal.accent_soft),
                          8);
        dl->AddRect(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), im_col(pal.accent), 8, 0,
                    1.2f);
        paint_text_centred(dl, it->label, r, kLabelEm, box_color(pal.accent));
    }

    // 14. Drop areas and clicks.
    v.tab_drop_areas.clear();
    for (const Tab& t : slots) {
        const RectF cut = meet(t.rect, span);
        if (cut.right <= cut.left || cut.bottom <= cut.top)
            continue;
        v.tab_drop_areas.push_back({t.page, cut});
        ImGui::SetCursorScreenPos(ImVec2(cut.left, cut.top));
        ImGui::PushID(t.key.c_str());
        const bool clicked = ImGui::InvisibleButton("##tab", ImVec2(cut.width(), cut.height()));
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        if (hovered)
            f.cursor = dgui::PointerShape::hand;
        if (clicked && !v.input_blocked && !app.tab_drag) {
            app.menu.reset();
            app.model.set_page(t.page);
            app.tab_scrolled_key.clear();
        }
    }

    // 15. Press and drag, from the live button.
    const bool down = app.port.poll_input().primary;
    const bool pressed_here = down && !app.tab_button_was_down && !app.files_hovered;
    app.tab_button_was_down = down;
    if (!down) {
        app.tab_press.reset();
        if (app.tab_drag) {
            const TabDrag d = *app.tab_drag;
            app.tab_drag.reset();
            commit_drop(app, slots, n_virtual, d);
            app.tab_scrolled_key.clear();
        }
    } else if (!app.tab_press && !app.tab_drag) {
        if (v.pointer && pressed_here) {
            for (const Tab& t : slots) {
                // Only the part of a tab inside the visible span can be pressed.
                if (!meet(t.rect, span).contains(v.pointer->first, v.pointer->second))
                    continue;
                const bool movable = t.page.kind == Page::Kind::Category && !is_other(t);
                app.tab_press =
                    TabPress{t.key, {v.pointer->first, v.pointer->second}, movable, false};
                break;
            }
        }
    } else if (app.tab_press) {
        const float px = v.pointer ? v.pointer->first : app.tab_press->pos.x;
        const float py = v.pointer ? v.pointer->second : app.tab_press->pos.y;
        if (std::hypot(px - app.tab_press->pos.x, py - app.tab_press->pos.y) > kTabDragThreshold) {
            if (app.tab_press->movable) {
                app.tab_drag = TabDrag{app.tab_press->key, 0};
                app.tab_press.reset();
            } else if (!app.tab_press->hint_shown) {
                app.tab_press->hint_shown = true;
                app.set_toast_str(app.tab_press->key == "k:other"
                                      ? "「其它」固定排在最后，不参与排序"
                                      : "「全部」和「最近」是虚拟页，不参与排序");
                app.port.request_redraw_after(kPaceActiveMs);
            }
        }
    } else if (app.tab_drag) {
        app.tab_drag->insert_at = uint32_t(insert);
        app.port.request_redraw_after(kPaceActiveMs);
    }
    if (app.tab_press || app.tab_drag)
        f.cursor = dgui::PointerShape::move;

    // 18. "+".
    const RectF plus_cut = meet(plus, span);
    if (plus_cut.right > plus_cut.left) {
        ImGui::SetCursorScreenPos(ImVec2(plus_cut.left, plus_cut.top));
        if (ImGui::InvisibleButton("##tab-plus", ImVec2(plus_cut.width(), plus_cut.height())) &&
            !v.input_blocked)
            app.pending_actions.push_back(act::BeginNewCategory{});
    }
}

std::string tab_bar_texts() {
    return "桌面 全部 最近 + 「其它」固定排在最后，不参与排序 "
           "「全部」和「最近」是虚拟页，不参与排序 ";
}

}  // namespace doz::box
