#pragma once
// The panel's own small widgets over the toolkit, in the island's palette: a flat text
// button, a chip, the media icon button, the delete button, a list scrollbar with its wheel
// handling and the hover tooltips. They keep no state: hover, press and drag live in the
// toolkit, scroll offsets in the caller's fields. GUI thread, inside the island's window.

#include <imgui.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "ddesk/input.hpp"
#include "dgui/response.hpp"
#include "ui/widgets/icons.hpp"
#include "ui/widgets/painter.hpp"
#include "window/theme.hpp"

namespace doz::dozada {

// The region the panel draws into: its painter and draw list, the frame's input, the
// running counter that widgets without an explicit id take, and whether another frame
// was asked for (the caller turns it into a redraw request).
struct PanelUi {
    Painter& painter;
    ImDrawList* draw_list;
    const dgui::FrameInput& input;
    int counter = 0;
    bool wants_redraw = false;

    ImGuiID next_id();
    // Allocates `r` with the next automatic id (click sense).
    dgui::Response allocate(Rect r);
};

// Flat text button: accent_soft fill and accent label while hovered, else text_dim; 10 pt.
dgui::Response text_button(PanelUi& ui, Rect r, const DozadaPalette& pal, std::string_view label);

// Chip: hovered accent_soft/accent, selected accent x 0.1/accent, else surface x 0.9/text_dim;
// 9.5 pt label.
dgui::Response paint_chip(PanelUi& ui, Rect r, const DozadaPalette& pal, std::string_view label,
                          bool selected);

// Running layout of a row of media buttons.
struct MediaButtonRow {
    float x = 0;     // advanced by size + gap per button
    float size = 0;  // side of the square
    Rect row;        // the buttons are centred on its middle y
    float gap = 0;
    const DozadaPalette* palette = nullptr;
};
// True when clicked this frame; a disabled button allocates nothing and only paints.
bool paint_media_button(MediaButtonRow& row, PanelUi& ui, IconKind kind, bool enabled);

// The trash button: danger at alpha 34 behind a danger icon while hovered.
dgui::Response draw_delete_button(PanelUi& ui, Rect r, const DozadaPalette& pal, float side,
                                  float stroke);

// The scrollbar thumb right of `viewport` and its drag/click strip; edits `offset`.
void draw_scrollbar(PanelUi& ui, Rect viewport, const DozadaPalette& pal, float content,
                    float& offset);
// Clamps `offset` to the scroll range and applies this frame's wheel over the viewport.
void scroll_by_wheel(PanelUi& ui, Rect viewport, float content, float& offset);
// A scrolled list in `viewport`: rows `heights` high with `gap` between them, moved up by
// `offset`. Applies this frame's wheel, draws the scrollbar and calls draw_row(i, top,
// bottom) for each row that shows, clipped to the viewport.
void draw_scrolled_rows(PanelUi& ui, Rect viewport, const DozadaPalette& pal,
                        std::span<const float> heights, float gap, float& offset,
                        const std::function<void(size_t i, float top, float bottom)>& draw_row);

// The numbers of a scrollbar (for drawing and for tests).
struct ScrollbarGeometry {
    float max_scroll = 0;
    float thumb_len = 0;
    float travel = 0;
    float thumb_top = 0;  // relative to the viewport top
};
ScrollbarGeometry scrollbar_geometry(float view, float content, float offset);

// The frame's wheel delta in points (sum of the wheel events' y, up positive).
float wheel_delta(const dgui::FrameInput& input);

// The tooltip's wrap width: max(screen width - 24, 140).
float tooltip_width(float screen_width);
// Shows `text` in a wrapped tooltip while the response is hovered; returns it unchanged.
const dgui::Response& hover_tooltip_a(const dgui::Response& r, std::string text);
const dgui::Response& hover_tooltip_b(const dgui::Response& r, std::string_view text);

// Texts the widgets draw themselves: none fixed; em sizes 9.5 and 10.
inline constexpr float kWidgetSansSizes[] = {9.5f, 10.0f};

}  // namespace doz::dozada
