/*
 * Each frame draw_tab_bar rebuilds the tabs from the model, measures them against the strip and
 * moves a scroll target that the real scroll eases towards. The tabs are then reduced to slots,
 * given rectangles and painted, and the invisible buttons and press tracking read those same
 * rectangles. Scroll, press, drag and the last tab scrolled to live in PanelState, so a drag begun
 * in one frame changes the layout in the next. Clicks switch the model's page directly, while a
 * reorder or a new category is queued as an action.
 */
#include "ui/view/tab_bar.hpp"

#include <algorithm>
#include <cmath>

#include "app/update.hpp"
#include "dgui/fonts.hpp"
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
    dgui::Rect rect;
    bool selected = false;
};

// Returns a view into the caller's string, so it must not outlive it. Blank text gives an empty
// view, so a search of spaces alone does not count.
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

dgui::Rect meet(const dgui::Rect& a, const dgui::Rect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// The category keys in the order a drop gives them: the dragged category at its slot,
// never before the virtual tabs nor after a last "other".
std::vector<std::string> dropped_order(const std::vector<Tab>& slots, size_t n_virtual,
                                       const TabDrag& drag) {
    // The slots leave out the dragged tab, and insert_at counts the virtual tabs too. With 桌面, 全部,
    // 最近, A, B, other and insert_at 4, pos becomes 4 - 3 = 1 and the order is A, dragged, B,
    // other.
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
    return order;
}

// Must equal the number of fixed tabs collect_tabs adds ahead of the categories: the insert slot
// is clamped to it and dropped_order subtracts it.
constexpr size_t kVirtualTabs = 3;

// The tabs in strip order with their widths and selection.
std::vector<Tab> collect_tabs(const ItemModel& model) {
    const bool searching = !trim(model.search).empty();
    std::vector<Tab> tabs;
    auto add = [&tabs](std::string label, Page page) {
        Tab t;
        t.label = std::move(label);
        // The key is taken before page is moved from on the next line.
        t.key = page_key(page);
        t.page = std::move(page);
        tabs.push_back(std::move(t));
    };
    add("桌面", Page::desktop());
    add("全部", Page::all());
    add("最近", Page::recent());
    for (const auto& s : model.category_summaries)
        add(s.label, Page::category(s.key));
    for (Tab& t : tabs) {
        t.width = dgui::measure_text(t.label, kLabelEm).x + kTabPad;
        // No tab is marked during a search; keep_selected_in_view then stores an empty key and
        // scrolls back to the page's tab once the search ends.
        t.selected = !searching && t.page == model.page;
    }
    return tabs;
}

// The strip's visible span and scroll range for its tabs.
struct StripSpan {
    bool overflow = false;
    float left = 0, right = 0;
    float max_scroll = 0;
    float width() const { return right - left; }
};

// The content counts a gap after each tab and after the "+" button. For a strip 400 wide and
// content 400, 400 > 380.5 means overflow, the span is 400 - 62 = 338 and max_scroll is 400 + 4 -
// 338 = 66.
StripSpan strip_span(const std::vector<Tab>& tabs, const dgui::Rect& strip) {
    float content = kPlusW + kTabGap;
    for (const Tab& t : tabs)
        content += t.width + kTabGap;
    StripSpan s;
    s.overflow = content > strip.width() - 20 + 0.5f;
    // With arrows shown, 31 clears the left button, which ends 28 in from the edge; draw_arrows
    // holds the matching offsets, so change them together.
    s.left = strip.x0 + (s.overflow ? 31 : 10);
    s.right = strip.x1 - (s.overflow ? 31 : 10);
    s.max_scroll = std::max(content + kFirstOffset - s.width(), 0.0f);
    return s;
}

void clamp_scroll_target(PanelState& panel, const StripSpan& span) {
    panel.tab_scroll_target = std::clamp(panel.tab_scroll_target, 0.0f, span.max_scroll);
}

// The wheel over the strip scrolls it along its larger axis.
void scroll_by_wheel(PanelView& v, const PanelFrame& f, const dgui::Rect& strip) {
    const bool over_strip = v.pointer && contains_closed(strip, {v.pointer->x, v.pointer->y});
    if (v.panel.tab_drag || v.input_blocked || !over_strip)
        return;
    float dx = 0, dy = 0;
    for (const auto& e : f.input.events)
        if (const auto* w = std::get_if<dgui::WheelEvent>(&e)) {
            dx += w->delta.x;
            dy += w->delta.y;
        }
    const float d = std::fabs(dx) > std::fabs(dy) ? dx : dy;
    // Only the target moves here, and a positive delta lowers it. It may leave the range until
    // draw_tab_bar clamps it.
    if (std::fabs(d) > 0.01f)
        v.panel.tab_scroll_target -= d;
}

// Scrolls a newly selected tab into view; true when the selection changed, so that the
// strip jumps there instead of easing.
bool keep_selected_in_view(PanelState& panel, const std::vector<Tab>& tabs, const StripSpan& span) {
    if (panel.tab_drag)
        return false;
    auto sel = std::find_if(tabs.begin(), tabs.end(), [](const Tab& t) { return t.selected; });
    const std::string k = sel == tabs.end() ? std::string() : sel->key;
    // Acting only on a change of key lets the user scroll away from the selected tab without being
    // pulled back each frame.
    if (k == panel.tab_scrolled_key)
        return false;
    if (sel != tabs.end()) {
        float x = kFirstOffset;
        for (auto it = tabs.begin(); it != sel; ++it)
            x += it->width + kTabGap;
        // Moves just far enough to bring the cut edge in. With target 0, span 338, x 300 and width
        // 60, the right edge 360 lies past 338, so the target becomes 22.
        if (panel.tab_scroll_target > x)
            panel.tab_scroll_target = x;
        else if (x + sel->width > panel.tab_scroll_target + span.width())
            panel.tab_scroll_target = x + sel->width - span.width();
    }
    panel.tab_scrolled_key = k;
    return true;
}

void draw_arrows(PanelState& panel, const BoxPalette& pal, const dgui::Rect& strip,
                 const StripSpan& span) {
    if (!span.overflow)
        return;
    const float cy = (strip.y0 + strip.y1) / 2;
    const dgui::Rect left{strip.x0 + 10, cy - 13, strip.x0 + 28, cy + 13};
    const dgui::Rect right{strip.x1 - 28, cy - 13, strip.x1 - 10, cy + 13};
    if (icon_button("##tab-left", left, IconGlyph::ChevronLeft, pal)) {
        panel.tab_scroll_target =
            std::clamp(panel.tab_scroll_target - kTabArrowStep, 0.0f, span.max_scroll);
    }
    if (icon_button("##tab-right", right, IconGlyph::ChevronRight, pal)) {
        panel.tab_scroll_target =
            std::clamp(panel.tab_scroll_target + kTabArrowStep, 0.0f, span.max_scroll);
    }
}

void ease_scroll(PanelView& v, bool snap) {
    const float gap = v.panel.tab_scroll_target - v.panel.tab_scroll;
    // Each frame covers 0.42 of the gap: 100 left becomes 58, then about 34. Within 0.4 the scroll
    // is set equal to the target, which ends the redraw requests.
    if (snap || std::fabs(gap) <= kTabSnap) {
        v.panel.tab_scroll = v.panel.tab_scroll_target;
    } else {
        v.panel.tab_scroll += gap * kTabEasing;
        v.port.request_redraw_after(kPaceActiveMs);
    }
}

// The tabs that keep a place while one is dragged (all of them otherwise), the dragged
// tab's width and the slot it would drop into.
struct Slots {
    std::vector<Tab> tabs;
    float dragged_width = 0;
    size_t insert = 0;
};

Slots take_slots(PanelView& v, const std::vector<Tab>& tabs, const StripSpan& span) {
    Slots s;
    if (v.panel.tab_drag) {
        for (const Tab& t : tabs) {
            if (t.key == v.panel.tab_drag->key)
                s.dragged_width = t.width;
            else
                s.tabs.push_back(t);
        }
        // Clearing the drag here is what guarantees paint_dragged_tab a matching tab when it looks
        // one up.
        if (s.tabs.size() == tabs.size())
            v.panel.tab_drag.reset();  // its category has gone
    }
    if (!v.panel.tab_drag) {
        s.tabs = tabs;
        return s;
    }
    const float px = v.pointer ? v.pointer->x : -10000.0f;
    size_t raw = s.tabs.size();
    // This walk leaves out the gap drawn for the dragged tab, so opening the gap cannot change the
    // slot and make it flicker back and forth.
    float x = span.left + kFirstOffset - v.panel.tab_scroll;
    for (size_t i = 0; i < s.tabs.size(); ++i) {
        // The tab goes before the first slot whose middle is right of the pointer. For a slot at x
        // 200 and 60 wide, pointer 229 inserts before it and 230 goes on to the next.
        if (x + 0.5f * s.tabs[i].width > px) {
            raw = i;
            break;
        }
        x += s.tabs[i].width + kTabGap;
    }
    s.insert = clamp_insert_slot(raw, s.tabs.size(), kVirtualTabs,
                                 !s.tabs.empty() && is_other(s.tabs.back()));
    return s;
}

// Places the slots' rectangles, leaving the dragged tab's gap; returns the gap's left
// edge (meaningful during a drag) and the "+" button's rectangle.
struct Placed {
    float gap = 0;
    dgui::Rect plus;
};

Placed place_slots(const PanelState& panel, Slots& s, const dgui::Rect& strip,
                   const StripSpan& span) {
    float x = span.left + kFirstOffset - panel.tab_scroll;
    float g = x;
    for (size_t i = 0; i < s.tabs.size(); ++i) {
        // The gap opens before the slot at insert, pushing this one and the later ones right by
        // the dragged width plus one spacing.
        if (panel.tab_drag && i == s.insert) {
            g = x;
            x += s.dragged_width + kTabGap;
        }
        s.tabs[i].rect = {x, strip.y0 + 7, x + s.tabs[i].width, strip.y0 + 35};
        x += s.tabs[i].width + kTabGap;
    }
    // The loop does not reach an insert slot past the last tab, so that gap is opened here;
    // otherwise "+" would sit in the dragged tab's place.
    if (panel.tab_drag && s.insert == s.tabs.size()) {
        g = x;
        x += s.dragged_width + kTabGap;
    }
    return {g, dgui::Rect{x, strip.y0 + 7, x + kPlusW, strip.y0 + 35}};
}

void paint_tabs(dgui::DrawListPainter& dl, const PanelView& v, const Slots& s, const Placed& placed,
                const dgui::Rect& strip, const StripSpan& span) {
    const BoxPalette& pal = *v.palette;
    dl.push_clip({span.left, strip.y0, span.right, strip.y1});
    for (const Tab& t : s.tabs) {
        const dgui::Rect& r = t.rect;
        const bool drop = t.page.kind == Page::Kind::Category && v.drop_target_category &&
                          *v.drop_target_category == t.page.key;
        const bool hover = v.pointer && contains_closed(r, {v.pointer->x, v.pointer->y});
        dgui::Color label = box_color(pal.text);
        if (drop) {
            dl.rect_filled(r, 8, box_color(pal.accent));
            label = dgui::Color::rgb(255, 255, 255);
        } else if (t.selected) {
            dl.rect_filled(r, 8, box_color(pal.accent_soft));
            dl.rect({r.x0 + 0.5f, r.y0 + 0.5f, r.x1 - 0.5f, r.y1 - 0.5f}, 8,
                    box_color(scale_bytes(pal.accent, 0.45f)), 1.0f);
            label = box_color(pal.accent);
        } else if (hover) {
            dl.rect_filled(r, 8, box_color(pal.hover));
        }
        paint_text_centred(dl, t.label, r, kLabelEm, label);
    }
    if (v.panel.tab_drag) {
        const float g = placed.gap;
        // The bar is 2.5 wide, centred in the 5 wide spacing left of the gap: with g at 200 it
        // covers 196.25 to 198.75.
        dl.rect_filled({g - 2.5f - 1.25f, strip.y0 + 10, g - 2.5f + 1.25f, strip.y0 + 32}, 1.2f,
                       box_color(pal.accent));
    }
    const dgui::Rect& plus = placed.plus;
    dl.rect({plus.x0 + 0.5f, plus.y0 + 0.5f, plus.x1 - 0.5f, plus.y1 - 0.5f}, 8,
            box_color(pal.border), 1.0f);
    paint_text_centred(dl, "+", plus, 15, box_color(pal.text_faint));
    dl.pop_clip();
}

// The dragged tab follows the pointer above the strip, with its shadow.
void paint_dragged_tab(dgui::DrawListPainter& dl, const PanelView& v, const std::vector<Tab>& tabs,
                       const Slots& s, const dgui::Rect& strip, const StripSpan& span) {
    const BoxPalette& pal = *v.palette;
    auto it = std::find_if(tabs.begin(), tabs.end(),
                           [&](const Tab& t) { return t.key == v.panel.tab_drag->key; });
    const float w_d = s.dragged_width;
    const float c =
        dragged_tab_centre(v.pointer ? v.pointer->x : -10000.0f, span.left, span.right, w_d);
    const float half = w_d / 2;
    dl.rect_filled({c - half, strip.y0 + 9, c + half, strip.y0 + 37}, 8, box_color(pal.shadow));
    const dgui::Rect r{c - half, strip.y0 + 7, c + half, strip.y0 + 35};
    dl.rect_filled(r, 8, box_color(pal.accent_soft));
    dl.rect(r, 8, box_color(pal.accent), 1.2f);
    paint_text_centred(dl, it->label, r, kLabelEm, box_color(pal.accent));
}

// Each tab's visible part is a drop area and a button that switches the page.
void sense_tab_clicks(PanelView& v, PanelFrame& f, const Slots& s, const dgui::Rect& span) {
    v.tab_drop_areas.clear();
    for (const Tab& t : s.tabs) {
        const dgui::Rect cut = meet(t.rect, span);
        if (cut.x1 <= cut.x0 || cut.y1 <= cut.y0)
            continue;
        v.tab_drop_areas.push_back({t.page, cut});
        ImGui::SetCursorScreenPos(ImVec2(cut.x0, cut.y0));
        ImGui::PushID(t.key.c_str());
        const bool clicked = ImGui::InvisibleButton("##tab", ImVec2(cut.width(), cut.height()));
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        if (hovered)
            f.cursor = dgui::PointerShape::hand;
        // This runs before track_press_and_drag clears the drag, so the release that ends a drag
        // does not switch the page too.
        if (clicked && !v.input_blocked && !v.panel.tab_drag) {
            v.panel.menu.reset();
            v.model.set_page(t.page);
            // An emptied key makes the next frame bring the tab into view, even if it was already
            // selected and half hidden.
            v.panel.tab_scrolled_key.clear();
        }
    }
}

// Press and drag, from the frame's button: a press on a tab becomes a drag past the
// threshold (or a hint for the tabs that stay in place), and the release drops it.
void track_press_and_drag(PanelView& v, PanelFrame& f, const Slots& s, const dgui::Rect& span) {
    if (!v.primary_down) {
        v.panel.tab_press.reset();
        if (v.panel.tab_drag) {
            // Copied because the drag is cleared before the order is built. The slots passed in
            // were taken while it was still set, so they lack the dragged tab that dropped_order
            // puts back.
            const TabDrag d = *v.panel.tab_drag;
            v.panel.tab_drag.reset();
            v.panel.pending_actions.push_back(
                act::ReorderCategories{dropped_order(s.tabs, kVirtualTabs, d)});
            v.panel.tab_scrolled_key.clear();
        }
    } else if (v.primary_pressed_at && !v.panel.tab_drag) {
        // A press, or the window's later report of one taken already: it counts where it
        // was made.
        v.panel.tab_press.reset();
        const dgui::Vec2 at = *v.primary_pressed_at;
        for (const Tab& t : s.tabs) {
            // Only the part of a tab inside the visible span can be pressed.
            if (v.drags.files_hovered || !contains_closed(meet(t.rect, span), {at.x, at.y}))
                continue;
            const bool movable = t.page.kind == Page::Kind::Category && !is_other(t);
            v.panel.tab_press = TabPress{t.key, at, movable, false};
            break;
        }
    } else if (v.panel.tab_press) {
        // With the pointer gone, the press point stands in and the distance is 0, so no drag
        // starts. From (100, 20), a move to (104, 20) is exactly 4 and still a press; (103, 23) is
        // about 4.24 and passes the threshold.
        const float px = v.pointer ? v.pointer->x : v.panel.tab_press->pos.x;
        const float py = v.pointer ? v.pointer->y : v.panel.tab_press->pos.y;
        if (std::hypot(px - v.panel.tab_press->pos.x, py - v.panel.tab_press->pos.y) >
            kTabDragThreshold) {
            if (v.panel.tab_press->movable) {
                // This frame's slots were taken without a drag, so insert_at starts at 0 and gets
                // its slot in the next frame with the button held.
                v.panel.tab_drag = TabDrag{v.panel.tab_press->key, 0};
                v.panel.tab_press.reset();
            } else if (!v.panel.tab_press->hint_shown) {
                // The flag lasts as long as the press, so moving on with the button held does not
                // restart the toast's clock each frame.
                v.panel.tab_press->hint_shown = true;
                v.panel.toast = Toast{v.panel.tab_press->key == "k:other"
                                          ? "「其它」固定排在最后，不参与排序"
                                          : "「全部」和「最近」是虚拟页，不参与排序",
                                      v.port.steady_ms()};
                v.port.request_redraw_after(kPaceActiveMs);
            }
        }
    } else if (v.panel.tab_drag) {
        // Kept for the release frame, which drops at this stored slot rather than at a freshly
        // computed one.
        v.panel.tab_drag->insert_at = uint32_t(s.insert);
        v.port.request_redraw_after(kPaceActiveMs);
    }
    // Set after sense_tab_clicks, so the move shape replaces the hand for as long as a press or
    // drag lasts.
    if (v.panel.tab_press || v.panel.tab_drag)
        f.cursor = dgui::PointerShape::move;
}

// "+" asks for the new-category dialog.
void sense_plus(PanelView& v, const dgui::Rect& plus, const dgui::Rect& span) {
    const dgui::Rect plus_cut = meet(plus, span);
    if (plus_cut.x1 <= plus_cut.x0)
        return;
    ImGui::SetCursorScreenPos(ImVec2(plus_cut.x0, plus_cut.y0));
    if (ImGui::InvisibleButton("##tab-plus", ImVec2(plus_cut.width(), plus_cut.height())) &&
        !v.input_blocked)
        v.panel.pending_actions.push_back(act::BeginNewCategory{});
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
    // hi is never below lo, as std::clamp requires. With 6 slots, 3 virtual and a last "other" the
    // range is 3 to 5, so raw 0 gives 3 and raw 6 gives 5. last_is_other needs at least one slot,
    // or the subtraction wraps.
    const size_t lo = std::min(n_slots, n_virtual);
    const size_t hi = std::max(n_slots - (last_is_other ? 1 : 0), lo);
    return std::clamp(raw, lo, hi);
}

float dragged_tab_centre(float pointer_x, float lo, float hi, float w) {
    const float half = w / 2;
    if (hi - lo < w)
        return (lo + hi) / 2;
    return std::clamp(pointer_x, lo + half, hi - half);
}

void draw_tab_bar(PanelView& v, PanelFrame& f, const dgui::Rect& strip) {
    dgui::DrawListPainter dl(ImGui::GetWindowDrawList());

    const std::vector<Tab> tabs = collect_tabs(v.model);
    const StripSpan span = strip_span(tabs, strip);
    scroll_by_wheel(v, f, strip);
    // Brings wheel travel, or a target left over from a longer strip, into range before the
    // selected tab is tested against it.
    clamp_scroll_target(v.panel, span);
    const bool snap = keep_selected_in_view(v.panel, tabs, span);
    clamp_scroll_target(v.panel, span);
    draw_arrows(v.panel, *v.palette, strip, span);
    ease_scroll(v, snap);

    Slots slots = take_slots(v, tabs, span);
    const Placed placed = place_slots(v.panel, slots, strip, span);
    const dgui::Rect visible{span.left, strip.y0, span.right, strip.y1};
    paint_tabs(dl, v, slots, placed, strip, span);
    if (v.panel.tab_drag)
        paint_dragged_tab(dl, v, tabs, slots, strip, span);
    sense_tab_clicks(v, f, slots, visible);
    track_press_and_drag(v, f, slots, visible);
    sense_plus(v, placed.plus, visible);
}

// Repeats the fixed strings of collect_tabs, paint_tabs and the two drag hints, so a change to any
// of them has to be made here too.
std::string tab_bar_texts() {
    return "桌面 全部 最近 + 「其它」固定排在最后，不参与排序 "
           "「全部」和「最近」是虚拟页，不参与排序 ";
}

}  // namespace doz::box
