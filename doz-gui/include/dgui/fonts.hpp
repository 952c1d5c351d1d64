#pragma once
// Fonts of the GUI layer: the CJK face found through fontconfig as the primary font, baked
// at each size the program asks for, with the glyphs of the text actually drawn. Sizes
// are em sizes in logical points; the atlas is baked at size x 1.448 (the face's
// ascent + descent) x the display scale.

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dgui/color.hpp"
#include "dgui/geometry.hpp"

namespace dgui {

// Ratio of the toolkit's font size (ascent + descent) to the em size.
inline constexpr float kEmToPixelHeight = 1.448f;

struct FontFace {
    std::filesystem::path path;
    int index = 0;
};

// The sans-serif face for simplified Chinese, or nullopt when fontconfig knows none.
std::optional<FontFace> find_cjk_face();

struct FontOptions {
    std::vector<float> sizes{13.0f};  // em sizes in points; the first is the default font
    bool common_cjk = false;          // also bake the common simplified Chinese set
    std::string text;                 // text known in advance (labels), baked from the start
    std::optional<FontFace> face;     // overrides the fontconfig lookup (tests)
};

// One line of text drawn through `draw_text`, kept while recording (tests).
struct DrawnText {
    std::string text;
    Vec2 pos;  // top-left
    Vec2 size;
    float em = 0;
    Color color;
};

class Fonts {
  public:
    // Bakes every size into the current ImGui context's atlas. Without a CJK face the
    // toolkit's own font is used and `has_cjk` is false.
    static std::unique_ptr<Fonts> create(FontOptions options, float scale);
    ~Fonts();

    bool has_cjk() const { return !face_bytes_.empty(); }
    float scale() const { return scale_; }
    // The baked font nearest to `em`.
    ImFont* font(float em) const;
    // The toolkit font size (in points) that draws `em`.
    static float pixel_size(float em) { return em * kEmToPixelHeight; }

    // Remembers the code points of `text`; new ones are baked by the next rebuild.
    void note(std::string_view text);
    // Between frames: rebuilds the atlas when new code points or a new scale appeared.
    // Returns true when the atlas changed (the renderer must upload it again).
    bool rebuild_if_needed(float scale);

    // Test support: while recording, every `draw_text` call is kept.
    void set_recording(bool on) {
        recording_ = on;
        drawn_.clear();
    }
    bool recording() const { return recording_; }
    const std::vector<DrawnText>& drawn() const { return drawn_; }
    void record(DrawnText t) {
        if (recording_)
            drawn_.push_back(std::move(t));
    }

  private:
    Fonts() = default;
    void build();

    FontOptions options_;
    float scale_ = 1.0f;
    std::vector<uint8_t> face_bytes_;  // kept: the atlas does not own it
    std::set<char32_t> seen_;
    std::vector<ImWchar> ranges_;
    bool dirty_ = false;
    std::vector<std::pair<float, ImFont*>> fonts_;
    bool recording_ = false;
    std::vector<DrawnText> drawn_;
};

// The fonts of the current window (set by the shell or the headless harness).
Fonts& fonts();
void set_fonts(Fonts* fonts);

// Size of `text` at `em`, without wrapping.
Vec2 measure_text(std::string_view text, float em);
// Draws `text` with its top-left at `pos`; notes its code points.
void draw_text(ImDrawList* dl, Vec2 pos, float em, Color color, std::string_view text);

}  // namespace dgui
