#pragma once
// Fonts of the GUI layer: the CJK face found through fontconfig as the primary font, baked
// at each size the program asks for, and an optional monospace family with the CJK face
// merged after it; a monochrome emoji face is merged last into both. Sizes are em sizes in
// logical points; the sans atlas fonts are baked at size x 1.448 (the CJK face's ascent +
// descent) x the display scale.
//
// At start the atlas holds the base ranges, the common simplified Chinese set (when asked),
// the program's fixed texts and the characters remembered from earlier runs. Characters
// noted later are baked by a worker thread into a fresh atlas that the GUI thread swaps in
// between frames; until then they draw as a blank of one em, never as "?". The face files
// are mapped read-only, and every atlas font reads its face from that one mapping.
//
// With `first_text` set, the start bake on the GUI thread holds only ASCII and those
// characters (at every size), so that a window shows quickly; the worker bakes the rest at
// once. A bake that runs out of memory is logged and retried with fewer glyphs.

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ddesk/color.hpp"
#include "ddesk/geometry.hpp"

namespace dgui {

// Ratio of the toolkit's font size (ascent + descent) to the em size.
inline constexpr float kEmToPixelHeight = 1.448f;

struct FontFace {
    std::filesystem::path path;
    int index = 0;
};

enum class FontFamily { sans, mono };

// The sans-serif face for simplified Chinese, or nullopt when fontconfig knows none.
std::optional<FontFace> find_cjk_face();
// The monospace face fontconfig prefers, or nullopt.
std::optional<FontFace> find_mono_face();
// A monochrome face with emoji, merged after the others for what they lack, or nullopt.
std::optional<FontFace> find_emoji_face();

// The 6,763 hanzi of GB2312 (rows 16-87) in code order, decoded once through the C
// library's converter; empty when it has no GB2312 converter. Any thread.
const std::vector<char32_t>& gb2312_hanzi();

// Where the programs remember the characters they have shown: "glyphs_seen.txt" in the
// shared data folder.
std::filesystem::path seen_glyphs_file();

struct FontOptions {
    std::vector<float> sizes{13.0f};  // em sizes in points; the first is the default font
    std::vector<float> mono_sizes;    // monospace em sizes; empty: no monospace family
    bool common_cjk = false;          // also bake GB2312 (hanzi and symbol rows)
    // With common_cjk, the sans sizes that get the common set; the other sizes hold the base
    // ranges, the fixed texts and the characters seen (a common one drawn for the first
    // time starts a bake). Empty: every size.
    std::vector<float> common_cjk_sizes;
    std::string text;              // text known in advance (labels), baked from the start
    std::optional<FontFace> face;  // overrides the fontconfig lookup (tests)
    std::optional<FontFace> mono_face;
    std::optional<FontFace> emoji_face;  // overrides the emoji lookup
    // Characters seen before, read at start and rewritten after each background bake;
    // empty: nothing is remembered (tests, harness). Programs pass seen_glyphs_file().
    std::filesystem::path seen_file;
    // Largest texture side the renderer accepts; the atlas is kept below it.
    int max_texture_size = 8192;
    // The text the window shows first: when not empty, the start bake holds only ASCII and
    // these characters, and the full set follows from the worker.
    std::string first_text;
    // Where a failed or shrunk bake is reported; empty: standard error.
    std::function<void(std::string_view)> log;
    // Test support: asked before every allocation of a bake; false fails that allocation.
    std::function<bool(size_t bytes)> may_allocate;
    // Test support: runs on the worker before each of its bakes.
    std::function<void()> before_background_bake;
};

// One line of text drawn through `draw_text`, kept while recording (tests).
struct DrawnText {
    std::string text;
    Vec2 pos;  // top-left
    Vec2 size;
    float em = 0;
    Color color;
};

// What the atlas costs (reported in traces and checked by tests).
struct FontStats {
    int builds_on_gui_thread = 0;  // the start bake only; a later one would be a freeze
    int shrunk_bakes = 0;          // bakes that ran out of memory and were made smaller
    int background_builds = 0;
    int swaps = 0;  // fresh atlases taken over between frames
    double start_bake_ms = 0;
    double last_build_ms = 0;
    double last_swap_ms = 0;  // on the GUI thread, without the renderer's upload
    int texture_width = 0;
    int texture_height = 0;
    size_t glyphs = 0;  // over all fonts
};

class Fonts {
  public:
    // Bakes every size into the current ImGui context's atlas (on the calling thread, the
    // GUI thread from then on). Without a CJK face the toolkit's own font is used and
    // `has_cjk` is false.
    static std::unique_ptr<Fonts> create(FontOptions options, float scale);
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    bool has_cjk() const;
    float scale() const { return scale_; }
    // The baked font nearest to `em`. The pointers stay valid across atlas swaps.
    ImFont* font(float em) const;
    // The monospace font nearest to `em`; the sans font when no monospace sizes exist.
    ImFont* mono(float em) const;
    ImFont* font(float em, FontFamily family) const {
        return family == FontFamily::mono ? mono(em) : font(em);
    }
    // The toolkit font size (in points) that draws `em`.
    static float pixel_size(float em) { return em * kEmToPixelHeight; }
    float pixel_size(float em, FontFamily family) const;

    // GUI thread: remembers the code points of `text`; new ones start a background bake.
    void note(std::string_view text);
    // GUI thread, between frames: takes over a finished background atlas and starts a
    // bake for a new scale. Never bakes itself. Returns true when the atlas changed (the
    // renderer must upload it again).
    bool rebuild_if_needed(float scale);
    // Called from the worker thread when a fresh atlas waits to be swapped in (the shell
    // wakes its frame loop with it). Set before the first note.
    void set_on_ready(std::function<void()> on_ready);

    FontStats stats() const;
    // Test support: waits until no bake is queued or running; false on timeout.
    bool wait_idle(std::chrono::milliseconds timeout);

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
    struct Impl;
    Fonts();
    void adopt(ImFontAtlas& fresh, float scale);

    std::unique_ptr<Impl> impl_;
    ImFontAtlas* atlas_ = nullptr;  // the context's atlas; its object never changes
    float scale_ = 1.0f;
    std::set<char32_t> known_;  // everything baked or queued (GUI thread)
    std::vector<std::pair<float, ImFont*>> fonts_;
    std::vector<std::pair<float, ImFont*>> mono_;
    bool recording_ = false;
    std::vector<DrawnText> drawn_;
};

// The fonts of the current window (set by the shell or the headless harness).
Fonts& fonts();
void set_fonts(Fonts* fonts);

// Size of `text` at `em`, without wrapping.
Vec2 measure_text(std::string_view text, float em, FontFamily family = FontFamily::sans);
// Draws `text` with its top-left at `pos`; notes its code points.
void draw_text(ImDrawList* dl, Vec2 pos, float em, Color color, std::string_view text,
               FontFamily family = FontFamily::sans);

// Wrapped text: lines break at spaces in Latin text, anywhere between CJK characters, and
// inside a word longer than the line; explicit newlines break too. `wrap_width` is in
// points (<= 0: no wrapping).
Vec2 measure_text_wrapped(std::string_view text, float em, float wrap_width,
                          FontFamily family = FontFamily::sans);
void draw_text_wrapped(ImDrawList* dl, Vec2 pos, float em, float wrap_width, Color color,
                       std::string_view text, FontFamily family = FontFamily::sans);

}  // namespace dgui
