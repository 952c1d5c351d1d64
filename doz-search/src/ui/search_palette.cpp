/*
 * Fills a SearchPalette with fixed colours, one builder for each look. The builders keep no state,
 * so a caller can ask for a look every frame, and a field added to the struct needs a value in
 * both or stays at its default.
 */
#include "ui/search_palette.hpp"

namespace doz::search {

using dgui::Color;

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
    // The accent's own RGB at alpha 24 of 255, about 9%, so it tints what lies under it; a new
    // accent has to be changed in both lines.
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

}  // namespace doz::search
