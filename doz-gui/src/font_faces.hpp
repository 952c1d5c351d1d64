#pragma once
// Internal: the faces the bakes read (files mapped read-only), the system's font
// configuration that finds them, and the GB2312 sets of the common glyphs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "dgui/fonts.hpp"

typedef struct _FcConfig FcConfig;

namespace dgui {

// A face file mapped read-only (read into memory when mapping fails). The atlas never owns
// the bytes; bakes hold the face through a shared pointer.
struct Face {
    const uint8_t* data = nullptr;
    size_t size = 0;
    int index = 0;
    float height_per_em = kEmToPixelHeight;  // (ascent - descent) / units per em
    void* map = nullptr;
    std::vector<uint8_t> owned;

    Face() = default;
    ~Face();
    // Lets go of the mapping's resident pages (a bake read them; the page cache keeps
    // them for the next one). Any thread, even during a bake.
    void drop_resident_pages() const;
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;
};

// nullptr when the file cannot be read or is empty.
std::shared_ptr<Face> load_face(const FontFace& f);

// The system's font configuration, loaded once for the lookups of one call: loading it
// reads every configuration file and font cache, most of a lookup's time.
class FontConfig {
  public:
    FontConfig();
    ~FontConfig();
    FontConfig(const FontConfig&) = delete;
    FontConfig& operator=(const FontConfig&) = delete;
    FcConfig* get() const { return config_; }

  private:
    FcConfig* config_;
};

std::optional<FontFace> cjk_face_in(const FontConfig& fc);
std::optional<FontFace> mono_face_in(const FontConfig& fc);
std::optional<FontFace> emoji_face_in(const FontConfig& fc);

// Every GB2312 cell of rows `first`..`last` (1-based) that the converter decodes.
std::vector<char32_t> gb2312_rows(int first, int last);

}  // namespace dgui
