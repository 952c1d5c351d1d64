/*
 * Draws the panel's controls in immediate mode: a widget first allocates its rectangle to learn
 * this frame's hover, click or drag, then picks its colours and paints the background before the
 * ink. Buttons and chips take their ids from the counter in PanelUi, so the order of calls is part
 * of their identity. Lists go through draw_scrolled_rows, where the wheel and then the scrollbar
 * edit the caller's offset before the rows are placed. A change of offset by either sets
 * wants_redraw.
 */
#include "ui/widgets/panel_widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dgui/fonts.hpp"
#include "dgui/layer.hpp"

namespace doz::dozada {

namespace {

void label_centered(PanelUi& ui, Rect r, float em, Color color, std::string_view text) {
    DrawListPainter(ui.draw_list).text_centered(r.center(), em, color, text);
}

bool empty(Rect r) {
    return r.width() <= 0 || r.height() <= 0;
}

}  // namespace

// The n-th automatic widget gets 0x5a00000 + n hashed with ImGui's current id stack. A press held
// over several frames is followed by this id, so a widget added in front shifts the ids behind it.
ImGuiID PanelUi::next_id() {
    const int n = counter++;
    return ImGui::GetID(reinterpret_cast<const void*>(static_cast<intptr_t>(0x5a00000 + n)));
}

dgui::Response PanelUi::allocate(Rect r) {
    return dgui::allocate(r, next_id(), dgui::Sense::click);
}

dgui::Response text_button(PanelUi& ui, Rect r, const DozadaPalette& pal, std::string_view label) {
    dgui::Response resp = ui.allocate(r);
    Color ink = pal.text_dim;
    if (resp.hovered) {
        if (!empty(r))
            ui.painter.rect_filled(r, 6, pal.accent_soft);
        ink = pal.accent;
    }
    label_centered(ui, r, 10, ink, label);
    return resp;
}

dgui::Response paint_chip(PanelUi& ui, Rect r, const DozadaPalette& pal, std::string_view label,
                          bool selected) {
    dgui::Response resp = ui.allocate(r);
    Color back = with_alpha(pal.surface, 0.9f);
    Color ink = pal.text_dim;
    // Hover wins over selection, so a selected chip under the pointer looks like any hovered one.
    if (resp.hovered) {
        back = pal.accent_soft;
        ink = pal.accent;
    } else if (selected) {
        back = with_alpha(pal.accent, 0.1f);
        ink = pal.accent;
    }
    // The fill is smaller than the allocated area, so the chip also reacts in the margin around
    // it.
    Rect bg = r.inset(1, 3, 1, 3);
    if (!empty(bg))
        ui.painter.rect_filled(bg, 6, back);
    label_centered(ui, r, 9.5f, ink, label);
    return resp;
}

bool paint_media_button(MediaButtonRow& row, PanelUi& ui, IconKind kind, bool enabled) {
    const float x = row.x;
    const float s = row.size;
    // The row advances before the enabled test, so a disabled button keeps its place: x 10, size
    // 20 and gap 4 put the next one at 34.
    row.x = x + s + row.gap;
    // The palette defaults to null and is dereferenced even for a disabled button, so the caller
    // must set it.
    const DozadaPalette& pal = *row.palette;
    const Vec2 c{x + s * 0.5f, row.row.center().y};
    const Rect sq{c.x - s * 0.5f, c.y - s * 0.5f, c.x + s * 0.5f, c.y + s * 0.5f};
    if (!enabled) {
        paint_icon(ui.painter, c.x, c.y, 12, kind, with_alpha(pal.text_faint, 0.45f), 1.5f);
        return false;
    }
    dgui::Response resp = ui.allocate(sq);
    Color ink = pal.text_dim;
    if (resp.hovered) {
        ink = pal.accent;
        if (!empty(sq))
            ui.painter.rect_filled(sq, s * 0.5f, pal.accent_soft);
    }
    paint_icon(ui.painter, c.x, c.y, 13, kind, ink, 1.5f);
    return resp.clicked;
}

dgui::Response draw_delete_button(PanelUi& ui, Rect r, const DozadaPalette& pal, float side,
                                  float stroke) {
    dgui::Response resp = ui.allocate(r);
    Color ink = pal.text_dim;
    if (resp.hovered) {
        if (!empty(r))
            ui.painter.rect_filled(r, r.height() * 0.5f,
                                   Color::rgba(pal.danger.r, pal.danger.g, pal.danger.b, 34));
        ink = pal.danger;
    }
    Vec2 c = r.center();
    paint_icon(ui.painter, c.x, c.y, side, IconKind::Trash, ink, stroke);
    return resp;
}

// View 100, content 400 and offset 150 give max_scroll 300, a thumb of 25, travel 75 and thumb_top
// 37.5. With content 4000 the share is raised to 0.08 and the resulting 8 points to the minimum of
// 18.
ScrollbarGeometry scrollbar_geometry(float view, float content, float offset) {
    ScrollbarGeometry g;
    g.max_scroll = std::max(content - view, 0.0f);
    // Half a point of overflow counts as none. The other fields stay 0, so callers test max_scroll
    // the same way before dividing by travel.
    if (g.max_scroll <= 0.5f)
        return g;
    const float pos = std::clamp(offset / g.max_scroll, 0.0f, 1.0f);
    const float frac = content > 0 ? std::clamp(view / content, 0.08f, 1.0f) : 1.0f;
    g.thumb_len = std::max(frac * view, 18.0f);
    // A view shorter than the minimum thumb would make travel negative; 1 keeps later divisions
    // defined.
    g.travel = std::max(view - g.thumb_len, 1.0f);
    g.thumb_top = pos * g.travel;
    return g;
}

void draw_scrollbar(PanelUi& ui, Rect viewport, const DozadaPalette& pal, float content,
                    float& offset) {
    const float view = viewport.height();
    const ScrollbarGeometry g = scrollbar_geometry(view, content, offset);
    if (g.max_scroll <= 0.5f)
        return;
    // The thumb is placed from the offset before this frame's drag or click; wants_redraw brings
    // the frame that shows it moved.
    const Rect thumb{viewport.x1 + 8, viewport.y0 + g.thumb_top, viewport.x1 + 11,
                     viewport.y0 + g.thumb_top + g.thumb_len};
    // The strip is 11 points wide around a thumb of 3, which makes it easier to grab.
    const Rect strip{viewport.x1 + 4, viewport.y0, viewport.x1 + 15, viewport.y1};
    ImGui::PushID("panel-scrollbar");
    // The id comes from the rounded viewport corner, not the counter, so a drag survives a
    // changing number of widgets. A corner at x 40, y 120 gives 120 * 65536 + 40 = 7864360.
    const ImGuiID id = ImGui::GetID(reinterpret_cast<const void*>(static_cast<intptr_t>(
        int64_t(std::lround(viewport.y0)) * 65536 + int64_t(std::lround(viewport.x0)))));
    ImGui::PopID();
    dgui::Response resp = dgui::allocate(strip, id, dgui::Sense::click_and_drag);
    if (resp.dragged) {
        const float dy = resp.drag_delta.y;
        if (dy != 0) {
            // Scales pointer travel to content travel: with max_scroll 300 and travel 75, one
            // point of drag scrolls four.
            offset = std::clamp(offset + dy * g.max_scroll / g.travel, 0.0f, g.max_scroll);
            ui.wants_redraw = true;
        }
    } else if (resp.clicked && ImGui::IsMousePosValid()) {
        const float y = ImGui::GetIO().MousePos.y;
        const float x = ImGui::GetIO().MousePos.x;
        const bool on_thumb = x >= thumb.x0 && x <= thumb.x1 && y >= thumb.y0 && y <= thumb.y1;
        // A click on the thumb itself leaves the offset alone, so grabbing it causes no jump.
        if (!on_thumb) {
            // Centres the thumb on the pointer: 50 points below the top with a thumb of 25 and
            // travel 75 gives 0.5, half the range.
            offset = g.max_scroll *
                     std::clamp((y - viewport.y0 - g.thumb_len * 0.5f) / g.travel, 0.0f, 1.0f);
            ui.wants_redraw = true;
        }
    }
    if (resp.hovered || resp.dragged)
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    Color c = resp.dragged   ? with_alpha(pal.accent, 0.9f)
              : resp.hovered ? with_alpha(pal.text_dim, 0.85f)
                             : with_alpha(pal.text_faint, 0.55f);
    if (!empty(thumb))
        ui.painter.rect_filled(thumb, 1.5f, c);
}

float wheel_delta(const dgui::FrameInput& input) {
    float dy = 0;
    for (const dgui::InputEvent& ev : input.events)
        if (const auto* w = std::get_if<dgui::WheelEvent>(&ev))
            dy += w->delta.y;
    return dy;
}

void scroll_by_wheel(PanelUi& ui, Rect viewport, float content, float& offset) {
    const float max_scroll = std::max(content - viewport.height(), 0.0f);
    // Clamped even without a wheel event, so a list that became shorter doesn't stay scrolled past
    // its end.
    offset = std::clamp(offset, 0.0f, max_scroll);
    if (max_scroll <= 0)
        return;
    if (!ImGui::IsMousePosValid())
        return;
    ImVec2 m = ImGui::GetIO().MousePos;
    ImVec2 cmin = ui.draw_list->GetClipRectMin();
    ImVec2 cmax = ui.draw_list->GetClipRectMax();
    // The 12 extra points at each side take in the scrollbar thumb; the clip rectangle cuts off
    // parts of the viewport that don't show.
    const float x0 = std::max(viewport.x0 - 12, cmin.x), x1 = std::min(viewport.x1 + 12, cmax.x);
    const float y0 = std::max(viewport.y0, cmin.y), y1 = std::min(viewport.y1, cmax.y);
    if (!(m.x >= x0 && m.x < x1 && m.y >= y0 && m.y < y1))
        return;
    // The flag keeps the wheel working while another item is held down.
    if (!ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
        return;
    const float dy = wheel_delta(ui.input);
    if (std::fabs(dy) > 0.01f) {
        // Wheel up is positive and moves towards the start: offset 100 with a delta of 30 becomes
        // 70.
        offset = std::clamp(offset - dy, 0.0f, max_scroll);
        ui.wants_redraw = true;
    }
}

void draw_scrolled_rows(PanelUi& ui, Rect viewport, const DozadaPalette& pal,
                        std::span<const float> heights, float gap, float& offset,
                        const std::function<void(size_t i, float top, float bottom)>& draw_row) {
    float content = 0;
    for (float h : heights)
        content += h;
    // The test keeps size() - 1 from wrapping on an empty list. Heights 20, 30 and 40 with gap 5
    // give 100.
    if (!heights.empty())
        content += gap * float(heights.size() - 1);
    scroll_by_wheel(ui, viewport, content, offset);
    // Drawn before the clip is pushed, because the bar lies right of the viewport and would be cut
    // away.
    draw_scrollbar(ui, viewport, pal, content, offset);

    ui.draw_list->PushClipRect({viewport.x0, viewport.y0}, {viewport.x1, viewport.y1}, true);
    float y = viewport.y0 - offset;
    for (size_t i = 0; i < heights.size(); ++i) {
        const float top = y, bottom = y + heights[i];
        // Advanced before the visibility tests, so skipped rows still take up their space.
        y = bottom + gap;
        if (bottom < viewport.y0)
            continue;
        if (top > viewport.y1)
            break;
        draw_row(i, top, bottom);
    }
    ui.draw_list->PopClipRect();
}

float tooltip_width(float screen_width) {
    return std::max(screen_width - 24, 140.0f);
}

namespace {
void show_tooltip(const dgui::Response& r, std::string_view text) {
    if (!r.hovered)
        return;
    // ImGui answers for the item submitted last, so a tooltip call belongs directly after its
    // widget.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
        return;
    dgui::tooltip_wrapped(text, 12, tooltip_width(ImGui::GetIO().DisplaySize.x));
}
}  // namespace

const dgui::Response& hover_tooltip_a(const dgui::Response& r, std::string text) {
    show_tooltip(r, text);
    return r;
}

const dgui::Response& hover_tooltip_b(const dgui::Response& r, std::string_view text) {
    show_tooltip(r, text);
    return r;
}

}  // namespace doz::dozada
