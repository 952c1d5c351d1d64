#pragma once
// Internal: baking the fonts into a toolkit atlas off the GUI thread, in parts on a few
// threads stacked into one texture, with fewer glyphs when memory runs out; and moving a
// fresh atlas' data into the live one.

#include <imgui.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "dgui/fonts.hpp"
#include "font_faces.hpp"

namespace dgui {

// Ranges baked whatever the text: ASCII, Latin-1, general punctuation, CJK symbols and
// full-width forms. Everything else comes from the common set and the text drawn.
inline constexpr ImWchar kBaseRanges[] = {
    0x0020, 0x00FF, 0x2000, 0x206F, 0x25A1, 0x25A1, 0x3000, 0x303F, 0xFF00, 0xFF5F, 0,
};

// Code points drawn as an em-wide blank until their glyph is baked.
inline constexpr ImWchar kPlaceholder = 0xFFFD;

// What every bake that finds no memory for more keeps.
inline constexpr ImWchar kAsciiRanges[] = {0x0020, 0x007E, 0};

// The toolkit writes through whatever its allocator returns. Inside a bake a failed
// allocation throws instead, so that the bake ends as a value and the caller can try a
// smaller one; everywhere else the allocator is plain malloc.
struct BakeMemory {
    std::function<bool(size_t)> may_allocate;  // test support; empty: always
};

// The toolkit's allocator as the bakes need it; once per process.
void install_bake_allocator();

struct BakeEntry {
    FontFamily family;
    float em;
};

struct BakePlan {
    std::shared_ptr<const Face> sans;
    std::shared_ptr<const Face> mono;
    std::shared_ptr<const Face> emoji;  // merged last: only what the faces before lack
    std::vector<BakeEntry> entries;     // sans sizes, then mono sizes
    float scale = 1;
    std::vector<ImWchar> ranges;      // everything
    std::vector<ImWchar> first_only;  // when the texture would be too large: the rest
    bool common_everywhere = true;
    std::vector<bool> common_at;  // per entry, while common_everywhere; empty: every entry
    int max_texture = 8192;
    const BakeMemory* memory = nullptr;
    std::function<void(std::string_view)> log;
};

// Bakes the plan; when memory runs out, again with fewer glyphs: the common set at the
// default size only, then none of it, then ASCII. `shrinks` counts the smaller tries;
// nullptr when not even ASCII fits.
std::unique_ptr<ImFontAtlas> bake(BakePlan s, int* shrinks = nullptr);
// Every entry in the toolkit's own small font: what a start bake that found no memory
// leaves.
std::unique_ptr<ImFontAtlas> default_atlas(const BakePlan& s);
// The base ranges and `extra`, as the toolkit's range list.
std::vector<ImWchar> make_ranges(const std::vector<char32_t>& extra);
void swap_font(ImFont& a, ImFont& b);
// Everything but the fonts, the texture id and the frame lock.
void swap_atlas_data(ImFontAtlas& a, ImFontAtlas& b);

}  // namespace dgui
