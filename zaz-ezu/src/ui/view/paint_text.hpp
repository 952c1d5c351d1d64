#pragma once
// The panel's shared painters: one elided line of text, the small line glyphs of the
// menus and the narrow sort button, and the two footer buttons of a dialog.
//
// UI thread, inside a toolkit frame (a current window for dialog_buttons).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/box_types.hpp"
#include "ddesk/color.hpp"
#include "dgui/painter.hpp"
#include "layout/geometry.hpp"
#include "look/palette.hpp"

namespace doz::box {

inline uint32_t im_col(const Rgba8& c) {
    return box_color(c).to_u32();
}

inline constexpr float kMinTextWidth = 8;

// The text as one row at most `max_width` wide (8 when less): cut anywhere and ended
// with "…" when it is wider or holds more than one line. `size` is the em size.
std::string elide_line(std::string_view text, float max_width, float size);

// Draws `text` on one row (elide_line): left edge at x, vertical centre at y; each U+FFFD
// with its mark (mark_replacements).
void paint_text_line(dgui::DrawListPainter& dl, std::string_view text, float x, float y,
                     float max_width, float size, dgui::Color colour);

// U+FFFD stands for bytes of a name that are no text. The fonts have no glyph for it and
// the layout leaves it a blank em: draws a visible mark in that em for each U+FFFD of
// `line`, laid out on one row from x (vertical centre y) at em `size`.
void mark_replacements(dgui::DrawListPainter& dl, std::string_view line, float x, float y,
                       float size, dgui::Color colour);

// Draws `glyph` centred in `box` (a square); None draws nothing, a value past the last
// draws as Shown.
void paint_glyph(dgui::DrawListPainter& dl, const dgui::Rect& box, MenuGlyph glyph,
                 dgui::Color colour);

inline constexpr uint8_t kGlyphCount = uint8_t(MenuGlyph::Collect) + 1;

struct DialogButtonsResult {
    bool confirm = false;
    bool cancel = false;
};

// The dialog footer for a card ending at (right, bottom): "取消" and `confirm_label`
// (style 0 accent, 1 danger). Returns this frame's primary clicks on each.
DialogButtonsResult dialog_buttons(float right, float bottom, const BoxPalette& palette,
                                   std::string_view confirm_label, uint8_t style);

// The rectangles dialog_buttons uses.
dgui::Rect dialog_confirm_rect(float right, float bottom);
dgui::Rect dialog_cancel_rect(float right, float bottom);

// Centres `text` (em `size`) in `r`.
void paint_text_centred(dgui::DrawListPainter& dl, std::string_view text, const dgui::Rect& r,
                        float size, dgui::Color colour);

}  // namespace doz::box
