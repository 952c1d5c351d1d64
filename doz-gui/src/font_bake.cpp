#include "font_bake.hpp"

#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace dgui {

namespace {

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

}  // namespace

void install_bake_allocator() {
    static std::once_flag once;
    std::call_once(once, [] { ImGui::SetAllocatorFunctions(bake_alloc, bake_free); });
}

namespace {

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

// What entry `i` bakes: everything, or where the common set is not (or no longer, after
// running out of memory at the default size only) wanted, the rest.
const std::vector<ImWchar>& entry_ranges(const BakePlan& s, size_t i) {
    const bool common = s.common_everywhere
                            ? s.common_at.empty() || (i < s.common_at.size() && s.common_at[i])
                            : i == 0;
    return common ? s.ranges : s.first_only;
}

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

void add_entry(ImFontAtlas& a, const BakePlan& s, const BakeEntry& e, const ImWchar* ranges) {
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
    for (size_t i : which)
        add_entry(*a, s, s.entries[i], entry_ranges(s, i).data());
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
    double surface = 0;
    for (size_t i = 0; i < s.entries.size(); ++i) {
        double side = s.entries[i].em * s.scale * 1.05 + 2;
        surface += side * side * double(glyphs_in(entry_ranges(s, i)));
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

void report(const BakePlan& s, const std::string& line) {
    if (s.log) {
        s.log(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

std::unique_ptr<ImFontAtlas> bake_shrinking(BakePlan s, int* shrinks) {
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

}  // namespace

std::unique_ptr<ImFontAtlas> bake(BakePlan s, int* shrinks) {
    const std::shared_ptr<const Face> faces[] = {s.sans, s.mono, s.emoji};
    auto a = bake_shrinking(std::move(s), shrinks);
    // The atlas holds what the faces gave; until the next bake they are not read.
    for (const auto& f : faces) {
        if (f)
            f->drop_resident_pages();
    }
    return a;
}

std::unique_ptr<ImFontAtlas> default_atlas(const BakePlan& s) {
    auto a = std::make_unique<ImFontAtlas>();
    a->Flags |= ImFontAtlasFlags_NoMouseCursors;
    for (const BakeEntry& e : s.entries) {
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
