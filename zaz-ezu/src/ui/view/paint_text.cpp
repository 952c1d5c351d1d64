/*
 * Paints the panel's small shared pieces: single lines of text, line-drawn glyphs and a dialog's
 * two footer buttons. Text is first cut to its width, then drawn, and the cut string, not the
 * original, is searched for U+FFFD so that the marks land where the characters were laid out.
 * Glyphs are described in units of half their box and scaled by a small pen, while stroke widths
 * stay fixed. Nothing is kept between calls.
 */
#include "ui/view/paint_text.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dgui/fonts.hpp"
#include "dgui/painter.hpp"

namespace doz::box {

namespace {

constexpr std::string_view kEllipsis = "…";
constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD
// The em of the question mark inside a mark, whatever the size of the text around it.
constexpr float kMarkEm = 9.5f;

// Byte offsets of the code point boundaries of `s` after the first (the end included).
std::vector<size_t> boundaries(std::string_view s) {
    // In UTF-8 a byte of the form 10xxxxxx continues a code point, so a boundary lies before any
    // other byte. "aé" is 61 C3 A9 and gives 1 and 3. The end is tested first, so `s[i]` is not
    // read past it; an empty text gives an empty list.
    std::vector<size_t> out;
    for (size_t i = 1; i <= s.size(); ++i)
        if (i == s.size() || (uint8_t(s[i]) & 0xC0) != 0x80)
            out.push_back(i);
    return out;
}

// Maps glyph coordinates to the screen: (0, 0) is the centre of the box, 1 is half its width, and
// y grows downwards. In a box 13 wide f is 6.5, so x = 0.8 lies 5.2 right of the centre. Line
// widths are not scaled. It holds the painter by reference and must not outlive it.
struct Pen {
    dgui::DrawListPainter& dl;
    float cx, cy, f;
    dgui::Color col;

    dgui::Vec2 at(float x, float y) const { return {cx + x * f, cy + y * f}; }
    void line(float x0, float y0, float x1, float y1, float w) const {
        dl.line(at(x0, y0), at(x1, y1), col, w);
    }
    // A polyline through points given in units of f.
    void poly(std::initializer_list<std::pair<float, float>> pts, bool closed, float w) const {
        std::vector<dgui::Vec2> v;
        for (auto [x, y] : pts)
            v.push_back(at(x, y));
        dl.polyline(v, col, w, closed);
    }
    void rect(float x0, float y0, float x1, float y1, float w) const {
        const dgui::Vec2 a = at(x0, y0), b = at(x1, y1);
        dl.rect({a.x, a.y, b.x, b.y}, 0, col, w);
    }
    void ring(float r, float w) const { dl.circle(at(0, 0), r * f, col, w); }
    // Unlike the radius of `ring`, `r_abs` is not multiplied by f: small dots keep their size in a
    // larger box.
    void dot(float x, float y, float r_abs) const { dl.circle_filled(at(x, y), r_abs, col); }
};

// Shared by Shown and Hidden, which adds a stroke across it. The pupil's radius is multiplied by f
// here because `dot` does not scale it.
void eye(const Pen& p) {
    p.ring(0.85f, 1.1f);
    p.dot(0, 0, 0.32f * p.f);
}

}  // namespace

// Works on whole code points, so a cut cannot split a UTF-8 sequence. It measures the text with
// the mark attached, as the mark takes room too.
std::string elide_line(std::string_view text, float max_width, float size) {
    const float width = std::max(max_width, kMinTextWidth);
    bool cut = false;
    // A text with a line break ends with the mark even when its first line fits: "ab\ncd" becomes
    // "ab…". One that starts with a break becomes the mark alone.
    if (auto nl = text.find_first_of("\r\n"); nl != std::string_view::npos) {
        text = text.substr(0, nl);
        cut = true;
    }
    if (!cut && dgui::measure_text(text, size).x <= width)
        return std::string(text);
    // The longest prefix that still fits with the mark after it.
    const std::vector<size_t> ends = boundaries(text);
    // Binary search: `lo` code points are known to fit (or `lo` is 0), and more than `hi` are
    // known not to. With five code points of which three fit, mid is 3 and lo becomes 3, then mid
    // is 4 and hi becomes 3. It relies on a longer prefix not being narrower.
    size_t lo = 0, hi = ends.size();  // number of code points kept
    while (lo < hi) {
        // Rounded up, so that `lo = mid` always moves on; rounded down, lo = 0 and hi = 1 would
        // give mid = 0 and could repeat for ever.
        const size_t mid = (lo + hi + 1) / 2;
        std::string s(text.substr(0, ends[mid - 1]));
        s += kEllipsis;
        if (dgui::measure_text(s, size).x <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    // When not even one code point fits, the mark stands alone, even if it is itself wider than
    // the limit.
    std::string out(text.substr(0, lo == 0 ? 0 : ends[lo - 1]));
    out += kEllipsis;
    return out;
}

void paint_text_line(dgui::DrawListPainter& dl, std::string_view text, float x, float y,
                     float max_width, float size, dgui::Color colour) {
    const std::string line = elide_line(text, max_width, size);
    dl.text_left_middle({x, y}, size, colour, line);
    // Takes the cut line: searching `text` would also mark characters that were cut away.
    mark_replacements(dl, line, x, y, size, colour);
}

void mark_replacements(dgui::DrawListPainter& dl, std::string_view line, float x, float y,
                       float size, dgui::Color colour) {
    // The mark: a diamond with a question mark, so such a name never looks like one with a
    // space.
    for (size_t at = line.find(kReplacement); at != std::string::npos;
         at = line.find(kReplacement, at + kReplacement.size())) {
        // The mark's left edge is the measured width of what precedes it, so `size` must be the em
        // the line was drawn with.
        const float x0 = x + dgui::measure_text(line.substr(0, at), size).x;
        const float w = dgui::measure_text(kReplacement, size).x;
        // Just under half the blank em, so neighbouring letters stay clear: with w and size both
        // 12, r is 5.76 and 0.24 is left on each side.
        const float cx = x0 + w / 2, r = std::min(w, size) * 0.48f;
        const dgui::Vec2 corners[] = {{cx, y - r}, {cx + r, y}, {cx, y + r}, {cx - r, y}};
        dl.polyline(corners, colour, 1.0f, true);
        dl.text_centered_in({cx - r, y - r, cx + r, y + r}, kMarkEm, colour, "?");
    }
}

void paint_text_centred(dgui::DrawListPainter& dl, std::string_view text, const dgui::Rect& r,
                        float size, dgui::Color colour) {
    // Neither cuts the text nor marks U+FFFD, so it suits short fixed labels that fit `r`.
    dl.text_centered_in(r, size, colour, text);
}

void paint_glyph(dgui::DrawListPainter& dl, const dgui::Rect& box, MenuGlyph glyph,
                 dgui::Color colour) {
    // The scale comes from the width alone; in a box that is not square the glyph would not follow
    // the height.
    const Pen p{dl, (box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2, box.width() / 2, colour};
    // Must stay ahead of the switch, which draws nothing for an unknown value. kGlyphCount is
    // taken from Collect, so a glyph added after it would draw as Shown until the count follows.
    if (uint8_t(glyph) >= kGlyphCount)
        glyph = MenuGlyph::Shown;
    switch (glyph) {
        case MenuGlyph::None:
            break;
        case MenuGlyph::CloseOnOutside:
            // A small square with an arrow leaving it towards the lower right.
            p.rect(-0.85f, -0.85f, 0.1f, 0.1f, 1.2f);
            p.line(-0.1f, -0.1f, 0.8f, 0.8f, 1.25f);
            p.poly({{0.3f, 0.8f}, {0.8f, 0.8f}, {0.8f, 0.3f}}, false, 1.25f);
            break;
        case MenuGlyph::Acrylic: {  // translucent background
            dgui::Color fill = colour;
            // A third of the stroke's alpha, 85 for an opaque colour, so the outline stands out
            // from the fill.
            fill.a = uint8_t(colour.a / 3);
            const dgui::Vec2 a = p.at(-0.75f, -0.75f), b = p.at(0.75f, 0.75f);
            dl.rect_filled({a.x, a.y, b.x, b.y}, 2.0f, fill);
            dl.rect({a.x, a.y, b.x, b.y}, 2.0f, p.col, 1.2f);
            break;
        }
        case MenuGlyph::Refresh:
            p.ring(0.82f, 1.25f);
            // The corner of the arrowhead lies about 0.83 from the centre, close to the ring's
            // 0.82, so it seems to end the ring.
            p.poly({{0.2f, -0.62f}, {0.6f, -0.58f}, {0.64f, -0.98f}}, false, 1.25f);
            break;
        case MenuGlyph::Folder:
            p.poly({{-0.85f, -0.6f},
                    {-0.3f, -0.6f},
                    {-0.12f, -0.38f},
                    {0.85f, -0.38f},
                    {0.85f, 0.65f},
                    {-0.85f, 0.65f}},
                   true, 1.2f);
            break;
        case MenuGlyph::ClearManualCategory:
            p.line(-0.6f, -0.6f, 0.6f, 0.6f, 1.25f);
            p.line(-0.6f, 0.6f, 0.6f, -0.6f, 1.1f);
            break;
        case MenuGlyph::List:
            for (float y : {-0.55f, 0.0f, 0.55f}) {
                p.dot(-0.7f, y, 1.1f);
                p.line(-0.35f, y, 0.8f, y, 1.2f);
            }
            break;
        case MenuGlyph::Grid:
            p.rect(-0.8f, -0.8f, -0.1f, -0.1f, 1.2f);
            p.rect(0.1f, -0.8f, 0.8f, -0.1f, 1.2f);
            p.rect(-0.8f, 0.1f, -0.1f, 0.8f, 1.2f);
            p.rect(0.1f, 0.1f, 0.8f, 0.8f, 1.2f);
            break;
        case MenuGlyph::Shown:
            eye(p);
            break;
        case MenuGlyph::Hidden:
            eye(p);
            p.line(-0.9f, -0.9f, 0.9f, 0.9f, 1.25f);
            break;
        case MenuGlyph::SingleClick: {  // a pointer arrow
            // The corners go clockwise round a convex outline, which the fill needs; keep both
            // properties when moving a point.
            const dgui::Vec2 pts[] = {p.at(-0.5f, -0.85f), p.at(0.6f, 0.2f), p.at(0.2f, 0.6f),
                                      p.at(-0.5f, 0.8f)};
            dl.convex_filled(pts, p.col);
            break;
        }
        case MenuGlyph::Plus:
            p.line(-0.7f, 0, 0.7f, 0, 1.25f);
            p.line(0, -0.7f, 0, 0.7f, 1.25f);
            break;
        case MenuGlyph::Gear:
            p.ring(0.52f, 1.3f);
            // Eight teeth, 45 degrees apart, each a short radial stroke from 0.66 to 0.92, clear
            // of the ring at 0.52.
            for (int i = 0; i < 8; ++i) {
                const float a = float(i) * 3.14159265f / 4;
                const float c = std::cos(a), s = std::sin(a);
                p.line(0.66f * c, 0.66f * s, 0.92f * c, 0.92f * s, 1.5f);
            }
            p.dot(0, 0, 1.1f);
            break;
        case MenuGlyph::About:
            p.ring(0.85f, 1.25f);
            p.dot(0, -0.35f, 1.0f);
            p.line(0, -0.02f, 0, 0.5f, 1.25f);
            break;
        case MenuGlyph::Open:
            p.poly({{-0.1f, -0.2f}, {-0.8f, -0.2f}, {-0.8f, 0.8f}, {0.2f, 0.8f}, {0.2f, 0.1f}},
                   false, 1.2f);
            p.line(-0.25f, 0.35f, 0.8f, -0.7f, 1.25f);
            p.poly({{0.3f, -0.75f}, {0.8f, -0.75f}, {0.8f, -0.25f}}, false, 1.25f);
            break;
        case MenuGlyph::Copy:
            p.rect(-0.8f, -0.8f, 0.3f, 0.3f, 1.2f);
            p.rect(-0.3f, -0.3f, 0.8f, 0.8f, 1.2f);
            break;
        case MenuGlyph::Rename:  // a pencil
            p.poly({{0.45f, -0.8f}, {0.8f, -0.45f}, {-0.45f, 0.8f}, {-0.8f, 0.8f}, {-0.8f, 0.45f}},
                   true, 1.2f);
            break;
        case MenuGlyph::Category: {
            p.poly({{-0.8f, 0}, {0, -0.8f}, {0.8f, 0}, {0, 0.8f}}, true, 1.1f);
            p.dot(0, 0, 1.3f);
            break;
        }
        case MenuGlyph::Name:
            p.line(-0.75f, -0.6f, 0.75f, -0.6f, 1.25f);
            p.line(0, -0.6f, 0, 0.7f, 1.25f);
            break;
        case MenuGlyph::Time:
            p.ring(0.85f, 1.25f);
            p.line(0, 0, 0, -0.45f, 1.25f);
            p.line(0, 0, 0.4f, 0.1f, 1.25f);
            break;
        case MenuGlyph::Size:
            // Bars that start at the same left edge and grow upwards: 0.6, 1.1 and 1.6 long.
            p.line(-0.8f, 0.6f, -0.2f, 0.6f, 1.1f);
            p.line(-0.8f, 0.0f, 0.3f, 0.0f, 1.1f);
            p.line(-0.8f, -0.6f, 0.8f, -0.6f, 1.1f);
            break;
        case MenuGlyph::Type:  // a page with two lines
            p.poly({{-0.6f, -0.85f}, {0.25f, -0.85f}, {0.6f, -0.5f}, {0.6f, 0.85f}, {-0.6f, 0.85f}},
                   true, 1.2f);
            p.line(-0.3f, -0.05f, 0.3f, -0.05f, 1.1f);
            p.line(-0.3f, 0.35f, 0.3f, 0.35f, 1.1f);
            break;
        case MenuGlyph::SortDirection:
            // Two arrows side by side, the left one up and the right one down.
            p.line(-0.4f, 0.75f, -0.4f, -0.75f, 1.25f);
            p.poly({{-0.75f, -0.4f}, {-0.4f, -0.75f}, {-0.05f, -0.4f}}, false, 1.25f);
            p.line(0.4f, -0.75f, 0.4f, 0.75f, 1.25f);
            p.poly({{0.05f, 0.4f}, {0.4f, 0.75f}, {0.75f, 0.4f}}, false, 1.25f);
            break;
        case MenuGlyph::PutBack:
            p.line(0.8f, 0, -0.8f, 0, 1.25f);
            p.poly({{-0.35f, -0.45f}, {-0.8f, 0}, {-0.35f, 0.45f}}, false, 1.25f);
            break;
        case MenuGlyph::Delete:
            p.line(-0.85f, -0.55f, 0.85f, -0.55f, 1.25f);
            p.line(-0.2f, -0.8f, 0.2f, -0.8f, 1.1f);
            p.rect(-0.62f, -0.35f, 0.62f, 0.8f, 1.25f);
            p.line(-0.2f, -0.1f, -0.2f, 0.55f, 1.1f);
            p.line(0.2f, -0.1f, 0.2f, 0.55f, 1.1f);
            break;
        case MenuGlyph::Check:
            p.poly({{-0.7f, 0}, {-0.15f, 0.55f}, {0.75f, -0.6f}}, false, 1.5f);
            break;
        case MenuGlyph::Expand:
        case MenuGlyph::Collapse: {  // absolute size
            // The sign turns one chevron over: y grows downwards, so Expand points down and
            // Collapse up. It is 8 wide and 4 high whatever the box, of which only the centre
            // counts.
            const float s = glyph == MenuGlyph::Expand ? 1.0f : -1.0f;
            const dgui::Vec2 pts[] = {
                {p.cx - 4, p.cy - 2 * s}, {p.cx, p.cy + 2 * s}, {p.cx + 4, p.cy - 2 * s}};
            dl.polyline(pts, p.col, 1.25f, false);
            break;
        }
        case MenuGlyph::Collect:
            p.poly({{-0.85f, 0.1f}, {-0.85f, 0.8f}, {0.85f, 0.8f}, {0.85f, 0.1f}}, false, 1.25f);
            p.line(0, -0.85f, 0, 0.35f, 1.25f);
            p.poly({{-0.35f, 0}, {0, 0.35f}, {0.35f, 0}}, false, 1.25f);
            break;
        default:
            break;
    }
}

dgui::Rect dialog_confirm_rect(float right, float bottom) {
    // 92 by 28, set 12 in from the card's right edge and 14 up from its bottom.
    return {right - 104, bottom - 42, right - 12, bottom - 14};
}
dgui::Rect dialog_cancel_rect(float right, float bottom) {
    // 72 by 28 on the same row, ending 6 left of the confirm button (110 against 104 from the
    // right).
    return {right - 182, bottom - 42, right - 110, bottom - 14};
}

// Paints both buttons, then lays invisible ImGui buttons over the same rectangles. Needs a current
// window, and leaves its cursor moved.
DialogButtonsResult dialog_buttons(float right, float bottom, const BoxPalette& palette,
                                   std::string_view confirm_label, uint8_t style) {
    dgui::DrawListPainter dl(ImGui::GetWindowDrawList());
    const dgui::Rect ok = dialog_confirm_rect(right, bottom);
    const dgui::Rect no = dialog_cancel_rect(right, bottom);
    dl.rect_filled(no, 6, box_color(palette.background_alt));
    dl.rect(no, 6, box_color(palette.border), 1.0f);
    // Any style other than 1 paints as accent.
    dl.rect_filled(ok, 6, box_color(style == 1 ? palette.danger : palette.accent));
    paint_text_centred(dl, "取消", no, 12.0f, box_color(palette.text));
    paint_text_centred(dl, confirm_label, ok, 12.0f, dgui::Color::rgb(255, 255, 255));

    // ImGui reports the click when the button is released over the rectangle it was pressed in.
    // The ids are fixed, so one id scope can hold one such footer.
    auto clicked = [](const char* id, const dgui::Rect& r) {
        ImGui::SetCursorScreenPos(ImVec2(r.x0, r.y0));
        return ImGui::InvisibleButton(id, ImVec2(r.width(), r.height()),
                                      ImGuiButtonFlags_MouseButtonLeft);
    };
    DialogButtonsResult out;
    // Each button is submitted on its own in every call, so neither answer depends on the other.
    out.confirm = clicked("##dialog-confirm", ok);
    out.cancel = clicked("##dialog-cancel", no);
    return out;
}

}  // namespace doz::box
