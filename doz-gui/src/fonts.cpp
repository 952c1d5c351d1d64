#include "dgui/fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace dgui {

namespace {

Fonts* g_fonts = nullptr;

// Ranges baked whatever the text: ASCII, Latin-1, general punctuation, CJK symbols and
// full-width forms. Everything else comes from the text drawn.
constexpr ImWchar kBaseRanges[] = {
    0x0020, 0x00FF, 0x2000, 0x206F, 0x3000, 0x303F, 0xFF00, 0xFF5F, 0,
};

// A bound on the glyphs picked up from drawn text, so that odd input cannot grow the
// atlas without limit.
constexpr size_t kMaxSeen = 20000;

bool in_base(char32_t c) {
    for (size_t i = 0; kBaseRanges[i] != 0; i += 2) {
        if (c >= kBaseRanges[i] && c <= kBaseRanges[i + 1])
            return true;
    }
    return false;
}

// Decodes UTF-8 leniently; invalid bytes are skipped.
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        char32_t cp = 0;
        size_t n = 0;
        if (c < 0x80) {
            cp = c;
            n = 1;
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
            ++i;
            continue;
        }
        if (i + n > s.size())
            break;
        bool ok = true;
        for (size_t k = 1; k < n; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!ok) {
            ++i;
            continue;
        }
        f(cp);
        i += n;
    }
}

}  // namespace

std::optional<FontFace> find_cjk_face() {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config)
        return std::nullopt;
    std::optional<FontFace> found;
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=zh-cn"));
    if (pat) {
        FcConfigSubstitute(config, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pat, &result);
        if (match) {
            FcChar8* file = nullptr;
            int index = 0;
            FcLangSet* langs = nullptr;
            bool zh =
                FcPatternGetLangSet(match, FC_LANG, 0, &langs) == FcResultMatch &&
                FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("zh-cn")) == FcLangEqual;
            if (zh && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
                FcPatternGetInteger(match, FC_INDEX, 0, &index);
                found = FontFace{reinterpret_cast<const char*>(file), index};
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pat);
    }
    FcConfigDestroy(config);
    return found;
}

std::unique_ptr<Fonts> Fonts::create(FontOptions options, float scale) {
    std::unique_ptr<Fonts> f(new Fonts());
    if (options.sizes.empty())
        options.sizes.push_back(13.0f);
    f->scale_ = scale > 0 ? scale : 1.0f;
    std::optional<FontFace> face = options.face ? options.face : find_cjk_face();
    if (face) {
        std::ifstream in(face->path, std::ios::binary | std::ios::ate);
        std::streamsize n = in ? std::streamsize(in.tellg()) : 0;
        if (n > 0) {
            f->face_bytes_.resize(size_t(n));
            in.seekg(0);
            if (!in.read(reinterpret_cast<char*>(f->face_bytes_.data()), n))
                f->face_bytes_.clear();
        }
        options.face = face;
    }
    f->options_ = std::move(options);
    f->note(f->options_.text);
    f->build();
    return f;
}

Fonts::~Fonts() {
    if (g_fonts == this)
        g_fonts = nullptr;
}

void Fonts::build() {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    fonts_.clear();

    ImFontGlyphRangesBuilder rb;
    rb.AddRanges(kBaseRanges);
    if (options_.common_cjk)
        rb.AddRanges(io.Fonts->GetGlyphRangesChineseSimplifiedCommon());
    for (char32_t c : seen_) {
        if (c <= 0xFFFF)
            rb.AddChar(static_cast<ImWchar>(c));
    }
    ImVector<ImWchar> built;
    rb.BuildRanges(&built);
    ranges_.assign(built.begin(), built.end());

    for (float em : options_.sizes) {
        float px = std::round(pixel_size(em) * scale_ * 4.0f) / 4.0f;
        ImFont* font = nullptr;
        if (!face_bytes_.empty()) {
            ImFontConfig cfg;
            cfg.FontDataOwnedByAtlas = false;
            cfg.FontNo = options_.face ? options_.face->index : 0;
            cfg.OversampleH = 2;
            cfg.OversampleV = 1;
            font = io.Fonts->AddFontFromMemoryTTF(
                face_bytes_.data(), static_cast<int>(face_bytes_.size()), px, &cfg, ranges_.data());
        } else {
            ImFontConfig cfg;
            cfg.SizePixels = px;
            font = io.Fonts->AddFontDefault(&cfg);
        }
        fonts_.emplace_back(em, font);
    }
    io.Fonts->Build();
    io.Fonts->ClearInputData();
    io.FontGlobalScale = 1.0f / scale_;
    io.FontDefault = fonts_.empty() ? nullptr : fonts_.front().second;
    dirty_ = false;
}

ImFont* Fonts::font(float em) const {
    ImFont* best = nullptr;
    float best_d = 1e9f;
    for (const auto& [size, f] : fonts_) {
        float d = std::fabs(size - em);
        if (d < best_d) {
            best_d = d;
            best = f;
        }
    }
    return best;
}

void Fonts::note(std::string_view text) {
    if (seen_.size() >= kMaxSeen)
        return;
    for_each_code_point(text, [&](char32_t c) {
        if (c < 0x20 || c > 0xFFFF || in_base(c) || seen_.size() >= kMaxSeen)
            return;
        if (seen_.insert(c).second)
            dirty_ = true;
    });
}

bool Fonts::rebuild_if_needed(float scale) {
    if (scale > 0 && std::fabs(scale - scale_) > 1e-3f) {
        scale_ = scale;
        dirty_ = true;
    }
    if (!dirty_)
        return false;
    build();
    return true;
}

Fonts& fonts() {
    return *g_fonts;
}
void set_fonts(Fonts* f) {
    g_fonts = f;
}

Vec2 measure_text(std::string_view text, float em) {
    ImFont* font = g_fonts ? g_fonts->font(em) : ImGui::GetFont();
    if (g_fonts)
        g_fonts->note(text);
    ImVec2 s = font->CalcTextSizeA(Fonts::pixel_size(em), 1e9f, 0.0f, text.data(),
                                   text.data() + text.size());
    return {s.x, s.y};
}

void draw_text(ImDrawList* dl, Vec2 pos, float em, Color color, std::string_view text) {
    ImFont* font = g_fonts ? g_fonts->font(em) : ImGui::GetFont();
    if (g_fonts) {
        g_fonts->note(text);
        if (g_fonts->recording()) {
            g_fonts->record({std::string(text), pos, measure_text(text, em), em, color});
        }
    }
    dl->AddText(font, Fonts::pixel_size(em), ImVec2(pos.x, pos.y), color.to_u32(), text.data(),
                text.data() + text.size());
}

}  // namespace dgui
