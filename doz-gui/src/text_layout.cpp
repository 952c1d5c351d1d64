// Text through the current fonts: measuring and drawing, and wrapping at spaces and
// between CJK characters.

#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dgui/fonts.hpp"
#include "doz/utf8.hpp"
#include "fonts_in_use.hpp"

namespace dgui {

namespace {

ImFont* font_for(float em, FontFamily family) {
    Fonts* const current = fonts_in_use();
    return current ? current->font(em, family) : ImGui::GetFont();
}
// Has to choose the same way as font_for, since callers pair the two results.
float size_for(float em, FontFamily family) {
    Fonts* const current = fonts_in_use();
    return current ? current->pixel_size(em, family) : Fonts::pixel_size(em);
}

// Characters between which a line may break without a space.
bool breaks_anywhere(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF);
}

// The toolkit's characters are 16 bits: it draws one beyond them as its fallback, which is
// the blank of a glyph still being baked. Each is drawn as this visible stand-in instead
// (the text itself stays as it is).
constexpr char32_t kBeyondStandIn = 0x25A1;

// `text` with each character beyond 16 bits as the stand-in; `text` itself when it has
// none. `buf` holds the copy.
std::string_view drawable(std::string_view text, std::string& buf) {
    // In UTF-8 a character beyond 0xFFFF starts with a byte of 0xF0 or more, so this scan settles
    // the common case without decoding or copying.
    if (std::none_of(text.begin(), text.end(), [](char c) { return uint8_t(c) >= 0xF0; }))
        return text;
    buf.clear();
    size_t i = 0;
    while (i < text.size()) {
        const doz::DecodedChar d = doz::decode_utf8_lenient_at(text, i);
        if (d.code_point > 0xFFFF)
            doz::append_utf8(buf, kBeyondStandIn);
        else
            buf.append(text.substr(i, d.length));
        i += d.length;
    }
    // The result points into buf, so the caller must keep buf alive and unchanged while using it.
    return buf;
}

struct Line {
    size_t begin, end;
    float width;
};

// Greedy wrapping in one pass: it remembers the latest break and returns to it when a character
// does not fit. With advances of 10 and wrap 50, "aaa bbb" notes a break at byte 4 after the
// space. The second b would reach 60, so "aaa" goes out with width 30 and the new line starts at 4
// with the first b's 10 already counted.
std::vector<Line> layout(const ImFont* font, float size, std::string_view text, float wrap) {
    const float k = size / font->FontSize;
    std::vector<Line> out;
    size_t start = 0, i = 0;
    float w = 0;
    size_t solid_end = 0;  // end of the last non-space character on the line
    float solid_w = 0;
    bool have_break = false;
    size_t brk = 0, brk_end = 0;  // the next line would start at brk, this one end at brk_end
    float brk_w = 0, brk_next_w = 0;
    // Starts a line at `at`, taking off the width used up before it. What was measured past the
    // break stays in w, so those characters are not read again.
    auto new_line = [&](size_t at, float consumed) {
        start = at;
        w -= consumed;
        // If nothing solid lies past the break, the solid end must move up to the new start, or a
        // later break could end before its line begins.
        if (solid_end > start) {
            solid_w -= consumed;
        } else {
            solid_end = start;
            solid_w = 0;
        }
        have_break = false;
    };
    while (i < text.size()) {
        const doz::DecodedChar d = doz::decode_utf8_lenient_at(text, i);
        const char32_t cp = d.code_point;
        const size_t next = i + d.length;
        if (cp == '\n') {
            // A line ended by a newline keeps its trailing spaces in range and width, unlike one
            // wrapped at a space.
            out.push_back({start, i, w});
            start = solid_end = next;
            w = solid_w = 0;
            have_break = false;
            i = next;
            continue;
        }
        const bool space = cp == ' ' || cp == '\t';
        const bool cjk = breaks_anywhere(cp);
        float adv =
            (cp != 0 && cp <= 0xFFFF ? font->GetCharAdvance(ImWchar(cp)) : font->FallbackAdvanceX) *
            k;
        // A break before this character. It is noted before the overflow test so that the
        // character itself can move to the next line; spaces ahead of it are left out through
        // solid_end.
        if (cjk && i > start) {
            have_break = true;
            brk = i;
            brk_end = solid_end;
            brk_w = solid_w;
            brk_next_w = w;
        }
        // Spaces never force a wrap; they may hang past the edge. Requiring i > start puts at
        // least one character on a line, however narrow the wrap, and a wrap of zero or less turns
        // wrapping off.
        if (wrap > 0 && !space && w + adv > wrap && i > start) {
            if (have_break && brk > start) {
                out.push_back({start, brk_end, brk_w});
                new_line(brk, brk_next_w);
            } else {
                // No break on this line: the word is cut right before the character that does not
                // fit.
                out.push_back({start, i, w});
                new_line(i, w);
            }
        }
        w += adv;
        // In a run of spaces the next start moves past each one while the line's end stays at the
        // last solid character, so a wrap drops the whole run.
        if (space) {
            have_break = true;
            brk = next;
            brk_end = solid_end;
            brk_w = solid_w;
            brk_next_w = w;
        } else {
            solid_end = next;
            solid_w = w;
            // A break after it as well, so that a Latin word following it can move down whole.
            if (cjk) {
                have_break = true;
                brk = brk_end = next;
                brk_w = brk_next_w = w;
            }
        }
        i = next;
    }
    // Empty text still gives one empty line, while a final newline adds no further one: "a\n" is
    // one line.
    if (start < text.size() || out.empty())
        out.push_back({start, text.size(), w});
    return out;
}

}  // namespace

Vec2 measure_text(std::string_view original, float em, FontFamily family) {
    Fonts* const current = fonts_in_use();
    ImFont* font = font_for(em, family);
    if (current)
        current->note(original);
    std::string buf;
    const std::string_view text = drawable(original, buf);
    // The huge limit and zero wrap width leave newlines as the sole line breaks.
    ImVec2 s = font->CalcTextSizeA(size_for(em, family), 1e9f, 0.0f, text.data(),
                                   text.data() + text.size());
    return {s.x, s.y};
}

void draw_text(ImDrawList* dl, Vec2 pos, float em, Color color, std::string_view original,
               FontFamily family) {
    Fonts* const current = fonts_in_use();
    ImFont* font = font_for(em, family);
    if (current) {
        current->note(original);
        if (current->recording()) {
            current->record(
                {std::string(original), pos, measure_text(original, em, family), em, color});
        }
    }
    std::string buf;
    const std::string_view text = drawable(original, buf);
    dl->AddText(font, size_for(em, family), ImVec2(pos.x, pos.y), color.to_u32(), text.data(),
                text.data() + text.size());
}

Vec2 measure_text_wrapped(std::string_view original, float em, float wrap_width,
                          FontFamily family) {
    Fonts* const current = fonts_in_use();
    if (current)
        current->note(original);
    std::string buf;
    const std::string_view text = drawable(original, buf);
    const float size = size_for(em, family);
    Vec2 out{0, 0};
    // Shares layout with draw_text_wrapped, so equal arguments give equal lines. Height is lines
    // times size: three lines at 16 make 48, and empty text still takes one row. The width may
    // pass wrap_width through trailing spaces or a single wide character.
    for (const Line& l : layout(font_for(em, family), size, text, wrap_width)) {
        out.x = std::max(out.x, l.width);
        out.y += size;
    }
    return out;
}

void draw_text_wrapped(ImDrawList* dl, Vec2 pos, float em, float wrap_width, Color color,
                       std::string_view original, FontFamily family) {
    Fonts* const current = fonts_in_use();
    ImFont* font = font_for(em, family);
    const float size = size_for(em, family);
    if (current)
        current->note(original);
    std::string buf;
    const std::string_view text = drawable(original, buf);
    float y = pos.y;
    for (const Line& l : layout(font, size, text, wrap_width)) {
        std::string_view line = text.substr(l.begin, l.end - l.begin);
        if (current && current->recording())
            current->record({std::string(line), {pos.x, y}, {l.width, size}, em, color});
        // Lines hold no newline and no wrap width is passed, so ImGui draws each as a single row
        // and the breaks stay those of layout.
        dl->AddText(font, size, ImVec2(pos.x, y), color.to_u32(), line.data(),
                    line.data() + line.size());
        y += size;
    }
}

}  // namespace dgui
