/*
 * Finds font files through fontconfig, loads them as read-only bytes and lists the characters of
 * the GB2312 table. A lookup takes fontconfig's closest match, checks any language or character
 * the caller asks for, and yields a path and index for load_face. Loading maps the file, or reads
 * it into memory if that fails, and measures the line height from the font's own tables. The bytes
 * stay valid only as long as the Face.
 */
#include "font_faces.hpp"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <iconv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace dgui {

Face::~Face() {
    if (map)
        munmap(map, size);
}

void Face::drop_resident_pages() const {
    // A read-only private mapping: pages touched again come back from the file.
    if (map)
        madvise(map, size, MADV_DONTNEED);
}

namespace {

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// The toolkit sizes fonts by the hhea ascent - descent; the em follows from the head table.
float read_height_per_em(const uint8_t* d, size_t n, int index) {
    // Offset of the font's table directory: 0 in a plain font file, read from the header in a
    // collection. Returning 0 means the height is unknown, and load_face then keeps the default.
    size_t font = 0;
    if (n >= 12 && std::memcmp(d, "ttcf", 4) == 0) {
        // Collection offsets start at byte 12, four bytes each: index 2 occupies bytes 20 to 23,
        // so the file needs at least 24.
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
            // Both values are signed: 0xFF38 reads as -200. With an ascent of 900 and 1000 units
            // per em the result is 1100 / 1000 = 1.1.
            asc = int16_t(be16(d + off + 4));
            desc = int16_t(be16(d + off + 6));
        }
    }
    return upem > 0 && asc - desc > 0 ? float(asc - desc) / float(upem) : 0;
}

}  // namespace

std::shared_ptr<Face> load_face(const FontFace& f) {
    auto face = std::make_shared<Face>();
    face->index = f.index;
    int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        // The mapping stays valid after the descriptor is closed below.
        void* m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (m != MAP_FAILED) {
            face->map = m;
            face->data = static_cast<const uint8_t*>(m);
            face->size = size_t(st.st_size);
        }
    }
    ::close(fd);
    // An empty file also comes here, as it cannot be mapped; it ends with size 0 and so nullptr.
    // data points into owned, which must not change afterwards.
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

FontConfig::FontConfig() : config_(FcInitLoadConfigAndFonts()) {}

FontConfig::~FontConfig() {
    if (config_)
        FcConfigDestroy(config_);
}

namespace {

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
            // FcFontMatch returns the nearest font even when it does not fit, so the language is
            // checked here. Only FcLangEqual passes: a font for the same language in another
            // territory is refused.
            bool ok = !lang || (FcPatternGetLangSet(match, FC_LANG, 0, &langs) == FcResultMatch &&
                                FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(lang)) ==
                                    FcLangEqual);
            FcCharSet* chars = nullptr;
            if (ok && must_have != 0)
                ok = FcPatternGetCharSet(match, FC_CHARSET, 0, &chars) == FcResultMatch &&
                     FcCharSetHasChar(chars, must_have);
            if (ok && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
                FcPatternGetInteger(match, FC_INDEX, 0, &index);
                // file points into match, so the result is built before match is destroyed.
                found = FontFace{reinterpret_cast<const char*>(file), index};
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pat);
    }
    return found;
}

}  // namespace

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

// Loads a whole configuration for one lookup; several lookups should share one FontConfig through
// the functions above.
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

std::vector<char32_t> gb2312_rows(int first, int last) {
    std::vector<char32_t> out;
    iconv_t cd = iconv_open("UTF-32LE", "GB2312");
    if (cd == iconv_t(-1))
        return out;
    for (int row = first; row <= last; ++row) {
        for (int cell = 1; cell <= 94; ++cell) {
            // Row and cell are each offset by 0xA0: row 16, cell 1 becomes the bytes B0 A1, which
            // decode to U+554A.
            char in[2] = {char(0xA0 + row), char(0xA0 + cell)};
            unsigned char outb[8] = {};
            char* ip = in;
            size_t il = sizeof in;
            char* op = reinterpret_cast<char*>(outb);
            size_t ol = sizeof outb;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // Unassigned cells fail to convert and are skipped. Of the 8 output bytes 4 must
            // remain, so exactly one code point was written.
            if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || ol != 4)
                continue;
            out.push_back(char32_t(outb[0]) | char32_t(outb[1]) << 8 | char32_t(outb[2]) << 16 |
                          char32_t(outb[3]) << 24);
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace dgui
