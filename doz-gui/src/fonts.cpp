// Fonts of the GUI layer: faces found through fontconfig, their bakes and the text helpers.
//
// Index of sections:
//   [SECTION] Code point ranges and helpers
//   [SECTION] Faces
//   [SECTION] Memory of bakes
//   [SECTION] Baking
//   [SECTION] The fonts object
//   [SECTION] Text

#include "dgui/fonts.hpp"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <iconv.h>
#include <stb_truetype.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "doz/config_store.hpp"
#include "doz/os/files.hpp"
#include "doz/os/folders.hpp"

namespace dgui {

// [SECTION] Code point ranges and helpers

namespace {

Fonts* g_fonts = nullptr;

// Ranges baked whatever the text: ASCII, Latin-1, general punctuation, CJK symbols and
// full-width forms. Everything else comes from the common set and the text drawn.
constexpr ImWchar kBaseRanges[] = {
    0x0020, 0x00FF, 0x2000, 0x206F, 0x3000, 0x303F, 0xFF00, 0xFF5F, 0,
};

// A bound on the glyphs picked up from drawn text, so that odd input cannot grow the
// atlas without limit; the file keeps the most recent ones.
constexpr size_t kMaxSeen = 20000;
constexpr size_t kMaxRemembered = 8000;

// Code points drawn as an em-wide blank until their glyph is baked.
constexpr ImWchar kPlaceholder = 0xFFFD;

// Notes arriving within this time after the first go into the same bake (a frame draws
// all its rows before the worker starts).
constexpr auto kBakeDelay = std::chrono::milliseconds(15);

bool in_base(char32_t c) {
    for (size_t i = 0; kBaseRanges[i] != 0; i += 2) {
        if (c >= kBaseRanges[i] && c <= kBaseRanges[i + 1])
            return true;
    }
    return false;
}

// Decodes one code point at `i` leniently: an invalid byte reads as itself with cp = 0.
size_t decode_at(std::string_view s, size_t i, char32_t& cp) {
    unsigned char c = s[i];
    size_t n = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        n = 2;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        n = 3;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07;
        n = 4;
    } else {
        cp = 0;
        return 1;
    }
    if (i + n > s.size()) {
        cp = 0;
        return s.size() - i;
    }
    for (size_t k = 1; k < n; ++k) {
        unsigned char cc = s[i + k];
        if ((cc & 0xC0) != 0x80) {
            cp = 0;
            return 1;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    return n;
}

template <class F>
void for_each_code_point(std::string_view s, F&& f) {
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        i += decode_at(s, i, cp);
        if (cp != 0)
            f(cp);
    }
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

bool bakeable(char32_t c) {
    return c >= 0x20 && c <= 0xFFFF && c != kPlaceholder && !in_base(c);
}

// Every GB2312 cell of rows `first`..`last` (1-based) that the converter decodes.
std::vector<char32_t> gb2312_rows(int first, int last) {
    std::vector<char32_t> out;
    iconv_t cd = iconv_open("UTF-32LE", "GB2312");
    if (cd == iconv_t(-1))
        return out;
    for (int row = first; row <= last; ++row) {
        for (int cell = 1; cell <= 94; ++cell) {
            char in[2] = {char(0xA0 + row), char(0xA0 + cell)};
            unsigned char outb[8] = {};
            char* ip = in;
            size_t il = sizeof in;
            char* op = reinterpret_cast<char*>(outb);
            size_t ol = sizeof outb;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || ol != 4)
                continue;
            out.push_back(char32_t(outb[0]) | char32_t(outb[1]) << 8 | char32_t(outb[2]) << 16 |
                          char32_t(outb[3]) << 24);
        }
    }
    iconv_close(cd);
    return out;
}

// [SECTION] Faces

// A face file mapped read-only (read into memory when mapping fails). The atlas never owns
// the bytes; bakes hold the face through a shared pointer.
struct Face {
    const uint8_t* data = nullptr;
    size_t size = 0;
    int index = 0;
    float height_per_em = kEmToPixelHeight;  // (ascent - descent) / units per em
    void* map = nullptr;
    std::vector<uint8_t> owned;

    ~Face() {
        if (map)
            munmap(map, size);
    }
};

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// The toolkit sizes fonts by the hhea ascent - descent; the em follows from the head table.
float read_height_per_em(const uint8_t* d, size_t n, int index) {
    size_t font = 0;
    if (n >= 12 && std::memcmp(d, "ttcf", 4) == 0) {
        uint32_t count = be32(d + 8);
        if (index < 0 || uint32_t(index) >= count || 12 + 4 * size_t(index) + 4 > n)
            return 0;
        font = be32(d + 12 + 4 * index);
    }
    if (font + 12 > n)
        return 0;
    uint16_t tables = be16(d + font + 4);
    int upem = 0, asc = 0, desc = 0;
    for (uint16_t t = 0; t < tables; ++t) {
        size_t rec = font + 12 + 16 * size_t(t);
        if (rec + 16 > n)
            return 0;
        uint32_t off = be32(d + rec + 8);
        if (std::memcmp(d + rec, "head", 4) == 0 && off + 20 <= n)
            upem = be16(d + off + 18);
        if (std::memcmp(d + rec, "hhea", 4) == 0 && off + 8 <= n) {
            asc = int16_t(be16(d + off + 4));
            desc = int16_t(be16(d + off + 6));
        }
    }
    return upem > 0 && asc - desc > 0 ? float(asc - desc) / float(upem) : 0;
}

std::shared_ptr<Face> load_face(const FontFace& f) {
    auto face = std::make_shared<Face>();
    face->index = f.index;
    int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        void* m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (m != MAP_FAILED) {
            face->map = m;
            face->data = static_cast<const uint8_t*>(m);
            face->size = size_t(st.st_size);
        }
    }
    ::close(fd);
    if (!face->data) {
        std::ifstream in(f.path, std::ios::binary);
        face->owned.assign(std::istreambuf_iterator<char>(in), {});
        face->data = face->owned.data();
        face->size = face->owned.size();
    }
    if (face->size == 0)
        return nullptr;
    float h = read_height_per_em(face->data, face->size, face->index);
    if (h > 0)
        face->height_per_em = h;
    return face;
}

// The system's font configuration, loaded once for the lookups of one call: loading it
// reads every configuration file and font cache, most of a lookup's time.
class FontConfig {
  public:
    FontConfig() : config_(FcInitLoadConfigAndFonts()) {}
    ~FontConfig() {
        if (config_)
            FcConfigDestroy(config_);
    }
    FontConfig(const FontConfig&) = delete;
    FontConfig& operator=(const FontConfig&) = delete;
    FcConfig* get() const { return config_; }

  private:
    FcConfig* config_;
};

std::optional<FontFace> match_face(const FontConfig& fc, const char* pattern, const char* lang,
                                   char32_t must_have = 0) {
    FcConfig* config = fc.get();
    if (!config)
        return std::nullopt;
    std::optional<FontFace> found;
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    if (pat) {
        FcConfigSubstitute(config, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pat, &result);
        if (match) {
            FcChar8* file = nullptr;
            int index = 0;
            FcLangSet* langs = nullptr;
            bool ok = !lang || (FcPatternGetLangSet(match, FC_LANG, 0, &langs) == FcResultMatch &&
                                FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(lang)) ==
                                    FcLangEqual);
            FcCharSet* chars = nullptr;
            if (ok && must_have != 0)
                ok = FcPatternGetCharSet(match, FC_CHARSET, 0, &chars) == FcResultMatch &&
                     FcCharSetHasChar(chars, must_have);
            if (ok && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
                FcPatternGetInteger(match, FC_INDEX, 0, &index);
                found = FontFace{reinterpret_cast<const char*>(file), index};
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pat);
    }
    return found;
}

// [SECTION] Memory of bakes

// The toolkit writes through whatever its allocator returns. Inside a bake a failed
// allocation throws instead, so that the bake ends as a value and the caller can try a
// smaller one; everywhere else the allocator is plain malloc.
struct BakeMemory {
    std::function<bool(size_t)> may_allocate;  // test support; empty: always
};

thread_local const BakeMemory* t_bake = nullptr;
// What this thread's bake holds: neither the toolkit's scratch nor the rasterizer's packing
// state is freed when a failure unwinds through them.
thread_local std::unordered_set<void*>* t_live = nullptr;

void* bake_alloc(size_t n, void*) {
    const BakeMemory* b = t_bake;
    if (!b)
        return std::malloc(n);
    void* p = b->may_allocate && !b->may_allocate(n) ? nullptr : std::malloc(n);
    if (!p)
        throw std::bad_alloc();
    if (t_live) {
        try {
            t_live->insert(p);
        } catch (const std::bad_alloc&) {
            std::free(p);
            throw;
        }
    }
    return p;
}

void bake_free(void* p, void*) {
    if (t_live && p)
        t_live->erase(p);
    std::free(p);
}

void install_bake_allocator() {
    static std::once_flag once;
    std::call_once(once, [] { ImGui::SetAllocatorFunctions(bake_alloc, bake_free); });
}

// Marks the current thread as baking for its lifetime.
class InBake {
  public:
    explicit InBake(const BakeMemory* m) : prev_(t_bake) { t_bake = m; }
    ~InBake() { t_bake = prev_; }
    InBake(const InBake&) = delete;
    InBake& operator=(const InBake&) = delete;

  private:
    const BakeMemory* prev_;
};

// [SECTION] Baking

struct Entry {
    FontFamily family;
    float em;
};

struct BakePlan {
    std::shared_ptr<const Face> sans;
    std::shared_ptr<const Face> mono;
    std::shared_ptr<const Face> emoji;  // merged last: only what the faces before lack
    std::vector<Entry> entries;         // sans sizes, then mono sizes
    float scale = 1;
    std::vector<ImWchar> ranges;      // everything
    std::vector<ImWchar> first_only;  // when the texture would be too large: the rest
    bool common_everywhere = true;
    int max_texture = 8192;
    const BakeMemory* memory = nullptr;
    std::function<void(std::string_view)> log;
};

float sans_px(float em, float scale) {
    return std::round(Fonts::pixel_size(em) * scale * 4.0f) / 4.0f;
}
float mono_height(const BakePlan& s) {
    return s.mono ? s.mono->height_per_em : kEmToPixelHeight;
}

// Adds one face at `px`. The toolkit copies the face into the atlas unless the atlas owns
// it: the atlas is told it does, so that it reads the mapping in place, and is told
// otherwise once added, so that it never frees the mapping.
ImFont* add_face(ImFontAtlas& a, const Face& face, float px, bool merge, const ImWchar* ranges) {
    ImFontConfig cfg;
    cfg.FontData = const_cast<uint8_t*>(face.data);
    cfg.FontDataSize = int(face.size);
    cfg.FontDataOwnedByAtlas = true;
    cfg.FontNo = face.index;
    cfg.SizePixels = px;
    cfg.GlyphRanges = ranges;
    cfg.MergeMode = merge;
    cfg.OversampleH = 1;
    cfg.OversampleV = 1;
    ImFont* font = a.AddFont(&cfg);
    a.ConfigData.back().FontDataOwnedByAtlas = false;
    return font;
}

void add_entry(ImFontAtlas& a, const BakePlan& s, const Entry& e, const ImWchar* ranges) {
    ImFont* font = nullptr;
    const Face* primary = e.family == FontFamily::mono ? s.mono.get() : s.sans.get();
    float px = e.family == FontFamily::mono
                   ? std::round(e.em * mono_height(s) * s.scale * 4.0f) / 4.0f
                   : sans_px(e.em, s.scale);
    if (primary) {
        font = add_face(a, *primary, px, false, ranges);
    } else {
        ImFontConfig cfg;
        cfg.OversampleH = 1;
        cfg.OversampleV = 1;
        cfg.SizePixels = px;
        font = a.AddFontDefault(&cfg);
    }
    // CJK after the monospace face: same em, baseline of the monospace face.
    if (e.family == FontFamily::mono && s.sans)
        add_face(a, *s.sans, std::round(e.em * s.sans->height_per_em * s.scale * 4) / 4, true,
                 ranges);
    if (s.emoji && primary)
        add_face(a, *s.emoji, std::round(e.em * s.emoji->height_per_em * s.scale * 4) / 4, true,
                 ranges);
    // The placeholder: a blank one em wide, found as the fallback before "?" is.
    a.AddCustomRectFontGlyph(font, kPlaceholder, 1, 1, std::round(e.em * s.scale));
}

std::unique_ptr<ImFontAtlas> bake_part_or_throw(const BakePlan& s, const std::vector<size_t>& which,
                                                int width, bool first_part) {
    auto a = std::make_unique<ImFontAtlas>();
    a->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight | ImFontAtlasFlags_NoMouseCursors;
    if (!first_part)
        a->Flags |= ImFontAtlasFlags_NoBakedLines;
    a->TexDesiredWidth = width;
    a->TexGlyphPadding = 1;
    for (size_t i : which) {
        const ImWchar* r = s.common_everywhere || i == 0 ? s.ranges.data() : s.first_only.data();
        add_entry(*a, s, s.entries[i], r);
    }
    a->Build();
    a->ClearInputData();
    // Nothing of the placeholder is drawn (filtering would show its neighbours' texels).
    for (ImFont* f : a->Fonts) {
        for (ImFontGlyph& g : f->Glyphs) {
            if (g.Codepoint == kPlaceholder)
                g.Visible = 0;
        }
    }
    return a;
}

// Bakes some entries into an atlas of width `width` (any thread: the atlas touches no
// context beyond the allocator's counter); nullptr when memory ran out.
std::unique_ptr<ImFontAtlas> bake_part(const BakePlan& s, const std::vector<size_t>& which,
                                       int width, bool first_part) {
    std::unordered_set<void*> live;
    InBake in(s.memory);
    t_live = &live;
    try {
        auto a = bake_part_or_throw(s, which, width, first_part);
        t_live = nullptr;
        return a;
    } catch (const std::bad_alloc&) {
        // The atlas is gone; what is left was the rasterizer's.
        t_live = nullptr;
        for (void* p : live)
            std::free(p);
        return nullptr;
    }
}

ImVec2 remap_uv(ImVec2 uv, float part_w, float part_h, float y_off, float w, float h) {
    return {uv.x * part_w / w, (uv.y * part_h + y_off) / h};
}

// Stacks the parts' textures into one and moves their fonts over, in entry order; each
// part's pixels go as soon as they are copied. Throws std::bad_alloc with the parts intact
// but for pixels already copied.
std::unique_ptr<ImFontAtlas> stack_parts(std::vector<std::unique_ptr<ImFontAtlas>>& parts,
                                         const std::vector<std::vector<size_t>>& which,
                                         size_t entries) {
    if (parts.size() == 1)
        return std::move(parts.front());
    int w = 0, h = 0;
    for (auto& p : parts) {
        w = std::max(w, p->TexWidth);
        h += p->TexHeight;
    }
    auto out = std::make_unique<ImFontAtlas>();
    out->Flags = parts.front()->Flags;
    out->TexWidth = w;
    out->TexHeight = h;
    out->TexUvScale = ImVec2(1.0f / float(w), 1.0f / float(h));
    out->Fonts.reserve(int(entries));
    std::vector<ImFont*> order(entries, nullptr);
    out->TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(size_t(w) * size_t(h)));
    int y = 0;
    for (size_t pi = 0; pi < parts.size(); ++pi) {
        ImFontAtlas& p = *parts[pi];
        for (int row = 0; row < p.TexHeight; ++row) {
            unsigned char* dst = out->TexPixelsAlpha8 + size_t(y + row) * size_t(w);
            std::memcpy(dst, p.TexPixelsAlpha8 + size_t(row) * size_t(p.TexWidth),
                        size_t(p.TexWidth));
            std::memset(dst + p.TexWidth, 0, size_t(w - p.TexWidth));
        }
        IM_FREE(p.TexPixelsAlpha8);
        p.TexPixelsAlpha8 = nullptr;
        const float pw = float(p.TexWidth), ph = float(p.TexHeight), yo = float(y);
        auto uv = [&](ImVec2 v) { return remap_uv(v, pw, ph, yo, float(w), float(h)); };
        if (pi == 0) {
            out->TexUvWhitePixel = uv(p.TexUvWhitePixel);
            for (int k = 0; k <= IM_DRAWLIST_TEX_LINES_WIDTH_MAX; ++k) {
                ImVec2 a = uv(ImVec2(p.TexUvLines[k].x, p.TexUvLines[k].y));
                ImVec2 b = uv(ImVec2(p.TexUvLines[k].z, p.TexUvLines[k].w));
                out->TexUvLines[k] = ImVec4(a.x, a.y, b.x, b.y);
            }
        }
        for (int fi = 0; fi < p.Fonts.Size; ++fi) {
            ImFont* f = p.Fonts[fi];
            for (ImFontGlyph& g : f->Glyphs) {
                ImVec2 a = uv(ImVec2(g.U0, g.V0));
                ImVec2 b = uv(ImVec2(g.U1, g.V1));
                g.U0 = a.x;
                g.V0 = a.y;
                g.U1 = b.x;
                g.V1 = b.y;
            }
            f->ContainerAtlas = out.get();
            order[which[pi][size_t(fi)]] = f;
        }
        p.Fonts.clear();  // the fonts belong to `out` now
        y += p.TexHeight;
    }
    for (ImFont* f : order)
        out->Fonts.push_back(f);
    out->TexReady = true;
    return out;
}

// nullptr when memory ran out.
std::unique_ptr<ImFontAtlas> bake_at_width(const BakePlan& s, int width) {
    const size_t n = s.entries.size();
    // A few threads: each part holds its own texture until the parts are stacked.
    size_t threads =
        std::max<size_t>(1, std::min<size_t>({n, std::thread::hardware_concurrency(), 4}));
    // Largest sizes first, dealt round-robin, so that the parts take about as long.
    std::vector<size_t> by_size(n);
    for (size_t i = 0; i < n; ++i)
        by_size[i] = i;
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&](size_t a, size_t b) { return s.entries[a].em > s.entries[b].em; });
    std::vector<std::vector<size_t>> which(threads);
    for (size_t k = 0; k < n; ++k)
        which[k % threads].push_back(by_size[k]);
    for (auto& w : which)
        std::sort(w.begin(), w.end());
    // The part holding entry 0 carries the white pixel and the baked lines.
    for (size_t k = 0; k < which.size(); ++k) {
        if (!which[k].empty() && which[k].front() == 0)
            std::swap(which[0], which[k]);
    }
    std::vector<std::unique_ptr<ImFontAtlas>> parts(threads);
    std::vector<std::thread> pool;
    std::vector<size_t> here{0};  // parts baked on this thread
    for (size_t k = 1; k < threads; ++k) {
        try {
            pool.emplace_back([&, k] { parts[k] = bake_part(s, which[k], width, false); });
        } catch (const std::system_error&) {
            here.push_back(k);  // no thread to be had: this one bakes the part
        }
    }
    for (size_t k : here)
        parts[k] = bake_part(s, which[k], width, k == 0);
    for (auto& t : pool)
        t.join();
    for (auto& p : parts) {
        if (!p)
            return nullptr;
    }
    InBake in(s.memory);
    try {
        return stack_parts(parts, which, n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

size_t glyphs_in(const std::vector<ImWchar>& ranges) {
    size_t glyphs = 0;
    for (size_t i = 0; i + 1 < ranges.size() && ranges[i] != 0; i += 2)
        glyphs += size_t(ranges[i + 1] - ranges[i] + 1);
    return glyphs;
}

// The texture is kept square-ish and below the renderer's limit: a wider texture first,
// then the common set at the default size only. nullptr when memory ran out.
std::unique_ptr<ImFontAtlas> bake_fitting(BakePlan& s) {
    const size_t glyphs = glyphs_in(s.ranges);
    double surface = 0;
    for (const Entry& e : s.entries) {
        double side = e.em * s.scale * 1.05 + 2;
        surface += side * side * double(glyphs);
    }
    int width = 1024;
    while (width < s.max_texture && surface > double(width) * double(width))
        width *= 2;
    width = std::min(width, s.max_texture);
    auto a = bake_at_width(s, width);
    if (a && a->TexHeight > s.max_texture && s.entries.size() > 1 && s.common_everywhere) {
        s.common_everywhere = false;
        a = bake_at_width(s, width);
    }
    return a;
}

constexpr ImWchar kAsciiRanges[] = {0x0020, 0x007E, 0};

void report(const BakePlan& s, const std::string& line) {
    if (s.log) {
        s.log(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// Bakes the plan; when memory runs out, again with fewer glyphs: the common set at the
// default size only, then none of it, then ASCII. `shrinks` counts the smaller tries;
// nullptr when not even ASCII fits.
std::unique_ptr<ImFontAtlas> bake(BakePlan s, int* shrinks = nullptr) {
    for (int step = 0;; ++step) {
        const size_t glyphs = glyphs_in(s.ranges);
        std::unique_ptr<ImFontAtlas> a;
        try {
            a = bake_fitting(s);
        } catch (const std::bad_alloc&) {
        }
        if (a)
            return a;
        if (step == 0 && s.entries.size() > 1 && s.common_everywhere &&
            glyphs_in(s.first_only) < glyphs) {
            s.common_everywhere = false;
        } else if (glyphs_in(s.first_only) < glyphs) {
            s.ranges = s.first_only;
            s.common_everywhere = true;
        } else if (glyphs > glyphs_in({std::begin(kAsciiRanges), std::end(kAsciiRanges)})) {
            s.ranges.assign(std::begin(kAsciiRanges), std::end(kAsciiRanges));
            s.first_only = s.ranges;
            s.common_everywhere = true;
        } else {
            report(s, "font bake: out of memory even for ASCII; the fonts stay as they are");
            return nullptr;
        }
        if (shrinks)
            ++*shrinks;
        report(s, "font bake: out of memory with " + std::to_string(glyphs) +
                      " glyphs per size; baking fewer");
    }
}

// Every entry in the toolkit's own small font: what a start bake that found no memory
// leaves.
std::unique_ptr<ImFontAtlas> default_atlas(const BakePlan& s) {
    auto a = std::make_unique<ImFontAtlas>();
    a->Flags |= ImFontAtlasFlags_NoMouseCursors;
    for (const Entry& e : s.entries) {
        ImFontConfig cfg;
        cfg.SizePixels = sans_px(e.em, s.scale);
        ImFont* f = a->AddFontDefault(&cfg);
        a->AddCustomRectFontGlyph(f, kPlaceholder, 1, 1, std::round(e.em * s.scale));
    }
    a->Build();
    a->ClearInputData();
    return a;
}

std::vector<ImWchar> make_ranges(const std::vector<char32_t>& extra) {
    ImFontGlyphRangesBuilder rb;
    rb.AddRanges(kBaseRanges);
    for (char32_t c : extra)
        rb.AddChar(static_cast<ImWchar>(c));
    ImVector<ImWchar> built;
    rb.BuildRanges(&built);
    return {built.begin(), built.end()};
}

void swap_font(ImFont& a, ImFont& b) {
    a.IndexAdvanceX.swap(b.IndexAdvanceX);
    std::swap(a.FallbackAdvanceX, b.FallbackAdvanceX);
    std::swap(a.FontSize, b.FontSize);
    a.IndexLookup.swap(b.IndexLookup);
    a.Glyphs.swap(b.Glyphs);
    std::swap(a.FallbackGlyph, b.FallbackGlyph);
    std::swap(a.ConfigData, b.ConfigData);
    std::swap(a.ConfigDataCount, b.ConfigDataCount);
    std::swap(a.FallbackChar, b.FallbackChar);
    std::swap(a.EllipsisChar, b.EllipsisChar);
    std::swap(a.DotChar, b.DotChar);
    std::swap(a.DirtyLookupTables, b.DirtyLookupTables);
    std::swap(a.Scale, b.Scale);
    std::swap(a.Ascent, b.Ascent);
    std::swap(a.Descent, b.Descent);
    std::swap(a.MetricsTotalSurface, b.MetricsTotalSurface);
    std::swap(a.Used4kPagesMap, b.Used4kPagesMap);
}

// Everything but the fonts, the texture id and the frame lock.
void swap_atlas_data(ImFontAtlas& a, ImFontAtlas& b) {
    std::swap(a.Flags, b.Flags);
    std::swap(a.TexDesiredWidth, b.TexDesiredWidth);
    std::swap(a.TexGlyphPadding, b.TexGlyphPadding);
    std::swap(a.TexReady, b.TexReady);
    std::swap(a.TexPixelsUseColors, b.TexPixelsUseColors);
    std::swap(a.TexPixelsAlpha8, b.TexPixelsAlpha8);
    std::swap(a.TexPixelsRGBA32, b.TexPixelsRGBA32);
    std::swap(a.TexWidth, b.TexWidth);
    std::swap(a.TexHeight, b.TexHeight);
    std::swap(a.TexUvScale, b.TexUvScale);
    std::swap(a.TexUvWhitePixel, b.TexUvWhitePixel);
    a.CustomRects.swap(b.CustomRects);
    a.ConfigData.swap(b.ConfigData);
    std::swap(a.TexUvLines, b.TexUvLines);
    std::swap(a.FontBuilderIO, b.FontBuilderIO);
    std::swap(a.FontBuilderFlags, b.FontBuilderFlags);
    std::swap(a.PackIdMouseCursors, b.PackIdMouseCursors);
    std::swap(a.PackIdLines, b.PackIdLines);
}

std::vector<char32_t> read_seen(const std::filesystem::path& path) {
    std::vector<char32_t> out;
    if (path.empty())
        return out;
    // Refuses FIFOs, devices and oversized files without blocking the GUI thread.
    auto bytes = doz::os::read_file(path, kMaxRemembered * 4 * 2);
    if (!bytes)
        return out;
    for_each_code_point(*bytes, [&](char32_t c) {
        if (bakeable(c))
            out.push_back(c);
    });
    return out;
}

}  // namespace

namespace {

std::optional<FontFace> cjk_face_in(const FontConfig& fc) {
    return match_face(fc, "sans-serif:lang=zh-cn", "zh-cn");
}

std::optional<FontFace> mono_face_in(const FontConfig& fc) {
    return match_face(fc, "monospace", nullptr);
}

std::optional<FontFace> emoji_face_in(const FontConfig& fc) {
    // Colour faces hold bitmaps or layered glyphs the rasterizer cannot bake.
    return match_face(fc, "emoji:color=false", nullptr, U'\u2705');
}

}  // namespace

std::optional<FontFace> find_cjk_face() {
    return cjk_face_in(FontConfig());
}

std::optional<FontFace> find_mono_face() {
    return mono_face_in(FontConfig());
}

std::optional<FontFace> find_emoji_face() {
    return emoji_face_in(FontConfig());
}

const std::vector<char32_t>& gb2312_hanzi() {
    static const std::vector<char32_t> hanzi = gb2312_rows(16, 87);
    return hanzi;
}

std::filesystem::path seen_glyphs_file() {
    return doz::os::data_dir() / "glyphs_seen.txt";
}

// [SECTION] The fonts object

struct Fonts::Impl {
    FontOptions options;
    std::shared_ptr<const Face> sans;
    std::shared_ptr<const Face> mono;
    std::shared_ptr<const Face> emoji;
    std::vector<char32_t> start_set;  // common set and fixed texts
    std::vector<Entry> entries;
    BakeMemory memory;

    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    std::vector<char32_t> extra;  // noted after the start set, first seen first
    float wanted_scale = 1;
    uint64_t wanted = 0;  // bake generations asked for
    uint64_t done = 0;
    bool busy = false;
    std::unique_ptr<ImFontAtlas> ready;
    float ready_scale = 1;
    std::function<void()> on_ready;
    FontStats stats;
    std::thread worker;

    BakePlan plan(const std::vector<char32_t>& more, float scale) const {
        BakePlan s;
        s.sans = sans;
        s.mono = mono;
        s.emoji = emoji;
        s.entries = entries;
        s.scale = scale;
        std::vector<char32_t> all = start_set;
        all.insert(all.end(), more.begin(), more.end());
        s.ranges = make_ranges(all);
        std::vector<char32_t> few;
        if (options.common_cjk) {
            // Without room for the common set at every size: fixed texts and seen ones.
            for_each_code_point(options.text, [&](char32_t c) {
                if (bakeable(c))
                    few.push_back(c);
            });
            few.insert(few.end(), more.begin(), more.end());
        }
        s.first_only = options.common_cjk ? make_ranges(few) : s.ranges;
        s.max_texture = options.max_texture_size;
        s.memory = &memory;
        s.log = options.log;
        return s;
    }

    // ASCII and the first text at every size.
    BakePlan first_plan(float scale) const {
        BakePlan s = plan({}, scale);
        ImFontGlyphRangesBuilder rb;
        rb.AddRanges(kAsciiRanges);
        for_each_code_point(options.first_text, [&](char32_t c) {
            if (c <= 0xFFFF && c != kPlaceholder)
                rb.AddChar(ImWchar(c));
        });
        ImVector<ImWchar> built;
        rb.BuildRanges(&built);
        s.ranges.assign(built.begin(), built.end());
        s.first_only = s.ranges;
        return s;
    }

    void save(const ImFontAtlas& atlas, const std::vector<char32_t>& chars) const {
        if (options.seen_file.empty() || atlas.Fonts.empty())
            return;
        const ImFont* f = atlas.Fonts[0];
        std::vector<char32_t> keep;
        for (char32_t c : chars) {
            const ImFontGlyph* g = f->FindGlyphNoFallback(ImWchar(c));
            if (g && g->Codepoint != kPlaceholder)
                keep.push_back(c);
        }
        if (keep.size() > kMaxRemembered)
            keep.erase(keep.begin(), keep.end() - kMaxRemembered);
        std::string text;
        for (char32_t c : keep)
            append_utf8(text, c);
        (void)doz::atomic_write(options.seen_file, text);
    }

    void run() {
        std::unique_lock lock(mu);
        for (;;) {
            cv.wait(lock, [&] { return stop || wanted > done; });
            if (stop)
                return;
            busy = true;
            cv.wait_for(lock, kBakeDelay, [&] { return stop; });
            if (stop)
                return;
            uint64_t gen = wanted;
            std::vector<char32_t> more = extra;
            float scale = wanted_scale;
            lock.unlock();
            if (options.before_background_bake)
                options.before_background_bake();
            auto t0 = std::chrono::steady_clock::now();
            int shrinks = 0;
            std::unique_ptr<ImFontAtlas> atlas;
            try {
                atlas = bake(plan(more, scale), &shrinks);
            } catch (const std::bad_alloc&) {
                // The plan itself found no memory: the live atlas stays.
            }
            double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count();
            if (atlas)
                save(*atlas, more);
            lock.lock();
            if (atlas) {
                ready = std::move(atlas);
                ready_scale = scale;
            }
            done = gen;
            busy = false;
            stats.background_builds++;
            stats.shrunk_bakes += shrinks;
            stats.last_build_ms = ms;
            std::function<void()> wake = on_ready;
            cv.notify_all();
            if (wake) {
                lock.unlock();
                wake();
                lock.lock();
            }
        }
    }
};

Fonts::Fonts() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<Fonts> Fonts::create(FontOptions options, float scale) {
    install_bake_allocator();
    std::unique_ptr<Fonts> f(new Fonts());
    Impl& m = *f->impl_;
    // A size asked for twice is baked once.
    auto unique = [](std::vector<float>& sizes) {
        std::vector<float> out;
        for (float em : sizes) {
            if (std::find(out.begin(), out.end(), em) == out.end())
                out.push_back(em);
        }
        sizes = std::move(out);
    };
    unique(options.sizes);
    unique(options.mono_sizes);
    if (options.sizes.empty())
        options.sizes.push_back(13.0f);
    m.memory.may_allocate = options.may_allocate;
    f->scale_ = scale > 0 ? scale : 1.0f;
    {
        // Loaded only when a face is left to look for.
        std::optional<FontConfig> fc;
        auto config = [&]() -> const FontConfig& { return fc ? *fc : fc.emplace(); };
        if (auto face = options.face ? options.face : cjk_face_in(config()))
            m.sans = load_face(*face);
        if (!options.mono_sizes.empty()) {
            if (auto face = options.mono_face ? options.mono_face : mono_face_in(config()))
                m.mono = load_face(*face);
        }
        if (auto face = options.emoji_face ? options.emoji_face : emoji_face_in(config()))
            m.emoji = load_face(*face);
    }
    for (float em : options.sizes)
        m.entries.push_back({FontFamily::sans, em});
    for (float em : options.mono_sizes)
        m.entries.push_back({FontFamily::mono, em});

    auto add_start = [&](char32_t c) {
        if (bakeable(c) && f->known_.insert(c).second)
            m.start_set.push_back(c);
    };
    if (options.common_cjk) {
        for (char32_t c : gb2312_hanzi())
            add_start(c);
        static const std::vector<char32_t> symbols = gb2312_rows(1, 9);
        for (char32_t c : symbols)
            add_start(c);
    }
    for_each_code_point(options.text, add_start);
    for_each_code_point(options.first_text, add_start);
    for (char32_t c : read_seen(options.seen_file)) {
        if (f->known_.insert(c).second)
            m.extra.push_back(c);
    }
    m.options = std::move(options);
    m.wanted_scale = f->scale_;

    // With a first text, the worker bakes the full set right away.
    const bool quick = !m.options.first_text.empty();
    auto t0 = std::chrono::steady_clock::now();
    BakePlan start = quick ? m.first_plan(f->scale_) : m.plan(m.extra, f->scale_);
    int shrinks = 0;
    std::unique_ptr<ImFontAtlas> atlas = bake(start, &shrinks);
    if (!atlas)
        atlas = default_atlas(start);
    m.stats.start_bake_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    m.stats.builds_on_gui_thread = 1;
    m.stats.shrunk_bakes = shrinks;
    if (quick)
        m.wanted = 1;

    f->atlas_ = ImGui::GetIO().Fonts;
    f->adopt(*atlas, f->scale_);
    const size_t n_sans = m.options.sizes.size();
    for (size_t i = 0; i < size_t(f->atlas_->Fonts.Size); ++i) {
        const Entry& e = m.entries[i];
        (i < n_sans ? f->fonts_ : f->mono_).emplace_back(e.em, f->atlas_->Fonts[int(i)]);
    }
    ImGui::GetIO().FontDefault = f->fonts_.front().second;
    m.worker = std::thread([&m] { m.run(); });
    return f;
}

Fonts::~Fonts() {
    if (g_fonts == this)
        g_fonts = nullptr;
    {
        std::lock_guard lock(impl_->mu);
        impl_->stop = true;
    }
    impl_->cv.notify_all();
    if (impl_->worker.joinable())
        impl_->worker.join();
}

void Fonts::adopt(ImFontAtlas& fresh, float scale) {
    ImFontAtlas& live = *atlas_;
    if (live.Fonts.Size == fresh.Fonts.Size && live.Fonts.Size > 0) {
        // Same fonts in the same order: the font objects stay, their glyphs change.
        swap_atlas_data(live, fresh);
        for (int i = 0; i < live.Fonts.Size; ++i) {
            swap_font(*live.Fonts[i], *fresh.Fonts[i]);
            live.Fonts[i]->ContainerAtlas = &live;
            fresh.Fonts[i]->ContainerAtlas = &fresh;
        }
    } else {
        live.Clear();
        swap_atlas_data(live, fresh);
        live.Fonts.swap(fresh.Fonts);
        for (ImFont* f : live.Fonts)
            f->ContainerAtlas = &live;
    }
    scale_ = scale;
    ImGui::GetIO().FontGlobalScale = 1.0f / scale_;
    size_t glyphs = 0;
    for (ImFont* f : live.Fonts)
        glyphs += size_t(f->Glyphs.Size);
    std::lock_guard lock(impl_->mu);
    impl_->stats.texture_width = live.TexWidth;
    impl_->stats.texture_height = live.TexHeight;
    impl_->stats.glyphs = glyphs;
}

bool Fonts::has_cjk() const {
    return impl_->sans != nullptr;
}

float Fonts::pixel_size(float em, FontFamily family) const {
    if (family == FontFamily::mono && !mono_.empty())
        return em * (impl_->mono ? impl_->mono->height_per_em : kEmToPixelHeight);
    return pixel_size(em);
}

static ImFont* nearest(const std::vector<std::pair<float, ImFont*>>& list, float em) {
    ImFont* best = nullptr;
    float best_d = 1e9f;
    for (const auto& [size, f] : list) {
        float d = std::fabs(size - em);
        if (d < best_d) {
            best_d = d;
            best = f;
        }
    }
    return best;
}

ImFont* Fonts::font(float em) const {
    return nearest(fonts_, em);
}

ImFont* Fonts::mono(float em) const {
    return mono_.empty() ? font(em) : nearest(mono_, em);
}

void Fonts::note(std::string_view text) {
    if (known_.size() >= kMaxSeen)
        return;
    bool added = false;
    for_each_code_point(text, [&](char32_t c) {
        if (!bakeable(c) || known_.size() >= kMaxSeen || !known_.insert(c).second)
            return;
        if (!added) {
            impl_->mu.lock();
            added = true;
        }
        impl_->extra.push_back(c);
    });
    if (added) {
        impl_->wanted++;
        impl_->mu.unlock();
        impl_->cv.notify_all();
    }
}

bool Fonts::rebuild_if_needed(float scale) {
    Impl& m = *impl_;
    std::unique_ptr<ImFontAtlas> fresh;
    float fresh_scale = scale_;
    {
        std::lock_guard lock(m.mu);
        if (scale > 0 && std::fabs(scale - m.wanted_scale) > 1e-3f) {
            m.wanted_scale = scale;
            m.wanted++;
            m.cv.notify_all();
        }
        if (m.ready) {
            fresh = std::move(m.ready);
            fresh_scale = m.ready_scale;
            m.stats.swaps++;
        }
    }
    if (!fresh)
        return false;
    auto t0 = std::chrono::steady_clock::now();
    adopt(*fresh, fresh_scale);
    fresh.reset();  // the previous glyphs
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    {
        std::lock_guard lock(m.mu);
        m.stats.last_swap_ms = ms;
    }
    return true;
}

void Fonts::set_on_ready(std::function<void()> on_ready) {
    std::lock_guard lock(impl_->mu);
    impl_->on_ready = std::move(on_ready);
}

FontStats Fonts::stats() const {
    std::lock_guard lock(impl_->mu);
    return impl_->stats;
}

bool Fonts::wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout,
                              [&] { return impl_->done == impl_->wanted && !impl_->busy; });
}

Fonts& fonts() {
    return *g_fonts;
}
void set_fonts(Fonts* f) {
    g_fonts = f;
}

// [SECTION] Text

namespace {

ImFont* font_for(float em, FontFamily family) {
    return g_fonts ? g_fonts->font(em, family) : ImGui::GetFont();
}
float size_for(float em, FontFamily family) {
    return g_fonts ? g_fonts->pixel_size(em, family) : Fonts::pixel_size(em);
}

// Characters between which a line may break without a space.
bool breaks_anywhere(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF);
}

struct Line {
    size_t begin, end;
    float width;
};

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
    auto new_line = [&](size_t at, float consumed) {
        start = at;
        w -= consumed;
        if (solid_end > start) {
            solid_w -= consumed;
        } else {
            solid_end = start;
            solid_w = 0;
        }
        have_break = false;
    };
    while (i < text.size()) {
        char32_t cp = 0;
        size_t next = i + decode_at(text, i, cp);
        if (cp == '\n') {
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
        if (cjk && i > start) {
            have_break = true;
            brk = i;
            brk_end = solid_end;
            brk_w = solid_w;
            brk_next_w = w;
        }
        if (wrap > 0 && !space && w + adv > wrap && i > start) {
            if (have_break && brk > start) {
                out.push_back({start, brk_end, brk_w});
                new_line(brk, brk_next_w);
            } else {
                out.push_back({start, i, w});
                new_line(i, w);
            }
        }
        w += adv;
        if (space) {
            have_break = true;
            brk = next;
            brk_end = solid_end;
            brk_w = solid_w;
            brk_next_w = w;
        } else {
            solid_end = next;
            solid_w = w;
            if (cjk) {
                have_break = true;
                brk = brk_end = next;
                brk_w = brk_next_w = w;
            }
        }
        i = next;
    }
    if (start < text.size() || out.empty())
        out.push_back({start, text.size(), w});
    return out;
}

}  // namespace

Vec2 measure_text(std::string_view text, float em, FontFamily family) {
    ImFont* font = font_for(em, family);
    if (g_fonts)
        g_fonts->note(text);
    ImVec2 s = font->CalcTextSizeA(size_for(em, family), 1e9f, 0.0f, text.data(),
                                   text.data() + text.size());
    return {s.x, s.y};
}

void draw_text(ImDrawList* dl, Vec2 pos, float em, Color color, std::string_view text,
               FontFamily family) {
    ImFont* font = font_for(em, family);
    if (g_fonts) {
        g_fonts->note(text);
        if (g_fonts->recording()) {
            g_fonts->record({std::string(text), pos, measure_text(text, em, family), em, color});
        }
    }
    dl->AddText(font, size_for(em, family), ImVec2(pos.x, pos.y), color.to_u32(), text.data(),
                text.data() + text.size());
}

Vec2 measure_text_wrapped(std::string_view text, float em, float wrap_width, FontFamily family) {
    if (g_fonts)
        g_fonts->note(text);
    const float size = size_for(em, family);
    Vec2 out{0, 0};
    for (const Line& l : layout(font_for(em, family), size, text, wrap_width)) {
        out.x = std::max(out.x, l.width);
        out.y += size;
    }
    return out;
}

void draw_text_wrapped(ImDrawList* dl, Vec2 pos, float em, float wrap_width, Color color,
                       std::string_view text, FontFamily family) {
    ImFont* font = font_for(em, family);
    const float size = size_for(em, family);
    if (g_fonts)
        g_fonts->note(text);
    float y = pos.y;
    for (const Line& l : layout(font, size, text, wrap_width)) {
        std::string_view line = text.substr(l.begin, l.end - l.begin);
        if (g_fonts && g_fonts->recording())
            g_fonts->record({std::string(line), {pos.x, y}, {l.width, size}, em, color});
        dl->AddText(font, size, ImVec2(pos.x, y), color.to_u32(), line.data(),
                    line.data() + line.size());
        y += size;
    }
}

}  // namespace dgui

// The toolkit's calls into the rasterizer's packer, routed here at link time. Outside a bake
// they pass straight through.
extern "C" {
int __real_stbtt_PackBegin(stbtt_pack_context* spc, unsigned char* pixels, int width, int height,
                           int stride, int padding, void* alloc_context);
void __real_stbtt_PackEnd(stbtt_pack_context* spc);

int __wrap_stbtt_PackBegin(stbtt_pack_context* spc, unsigned char* pixels, int width, int height,
                           int stride, int padding, void* alloc_context) {
    const int ok =
        __real_stbtt_PackBegin(spc, pixels, width, height, stride, padding, alloc_context);
    auto* live = dgui::t_live;
    if (!ok || !live)
        return ok;
    try {
        live->insert(spc->pack_info);
        live->insert(spc->nodes);
    } catch (const std::bad_alloc&) {
        live->erase(spc->pack_info);
        live->erase(spc->nodes);
        __real_stbtt_PackEnd(spc);
        throw;
    }
    return ok;
}

void __wrap_stbtt_PackEnd(stbtt_pack_context* spc) {
    if (auto* live = dgui::t_live) {
        live->erase(spc->pack_info);
        live->erase(spc->nodes);
    }
    __real_stbtt_PackEnd(spc);
}
}
