#include "content/content_sink.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "content/literal_finder.hpp"
#include "doz/utf8.hpp"
#include "sys/scan_file.hpp"

namespace doz::search {

namespace {

// First occurrence of term k in `line`: exact bytes, or with ASCII letters folded.
size_t find_term(ContentSink& sink, size_t k, std::string_view line) {
    if (sink.case_sensitive) {
        return line.find(sink.terms[k]);
    }
    if (sink.folded_terms.empty()) {
        sink.folded_terms.reserve(sink.terms.size());
        for (const std::string& term : sink.terms) {
            sink.folded_terms.emplace_back(term, true);
        }
    }
    return sink.folded_terms[k].find(line.data(), line.size());
}

// The first byte from `i` on that is not ASCII, or the end; sixteen bytes a step.
size_t ascii_end(std::string_view bytes, size_t i) {
#if defined(__SSE2__)
    for (; bytes.size() - i >= 16; i += 16) {
        const auto high = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i))));
        if (high != 0) {
            return i + static_cast<size_t>(std::countr_zero(high));
        }
    }
#endif
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) {
        ++i;
    }
    return i;
}

// What decode_utf8_lossy gives for `bytes` when they are not valid UTF-8, into `out`'s
// room; false, and nothing written, when they are valid. Valid runs go out whole rather
// than character by character, written in place: each invalid part of one byte or more
// gives three.
bool decode_lossy_into(std::string_view bytes, std::string& out) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    bool broken = false;
    out.clear();
    out.resize_and_overwrite(bytes.size() * kReplacement.size(), [&](char* buf, size_t) {
        char* o = buf;
        size_t run = 0;  // the valid bytes from here on are not yet copied
        for (size_t i = ascii_end(bytes, 0); i < bytes.size(); i = ascii_end(bytes, i)) {
            const DecodedChar d = decode_utf8_at(bytes, i);
            if (!d.valid) {
                std::memcpy(o, bytes.data() + run, i - run);
                o += i - run;
                std::memcpy(o, kReplacement.data(), kReplacement.size());
                o += kReplacement.size();
                run = i + d.length;
                broken = true;
            }
            i += d.length;
        }
        if (!broken) {
            return size_t{0};
        }
        std::memcpy(o, bytes.data() + run, bytes.size() - run);
        o += bytes.size() - run;
        return static_cast<size_t>(o - buf);
    });
    return broken;
}

// Bits set in a 16-bit mask, by table: a bit count instruction is not in the baseline
// instruction set.
constexpr auto kBitsInByte = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        t[i] = static_cast<unsigned char>(std::popcount(i));
    }
    return t;
}();

size_t bits_in(unsigned mask16) {
    return kBitsInByte[mask16 & 0xFF] + kBitsInByte[(mask16 >> 8) & 0xFF];
}

// Characters in the first `n` bytes of `text`, valid UTF-8: the bytes that do not continue
// a character. The text before a match is short, so a last part block is not counted a
// byte at a time but read whole, from within `text`, and the bytes outside masked off.
size_t char_count(std::string_view text, size_t n) {
    const char* p = text.data();
    size_t continuing = 0;
#if defined(__SSE2__)
    if (text.size() >= 16) {
        // Continuation bytes (0x80..0xBF) are the signed bytes below -64.
        const __m128i below = _mm_set1_epi8(-64);
        const auto picked = [below](const char* at) {
            return static_cast<unsigned>(_mm_movemask_epi8(
                _mm_cmplt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), below)));
        };
        size_t i = 0;
        for (; n - i >= 16; i += 16) {
            continuing += bits_in(picked(p + i));
        }
        if (i < n) {
            const size_t left = n - i;
            // The block that ends at n, or the text's first block when n is less than 16.
            continuing += n >= 16 ? bits_in(picked(p + n - 16) >> (16 - left))
                                  : bits_in(picked(p) & ((1u << left) - 1));
        }
        return n - continuing;
    }
#endif
    for (size_t i = 0; i < n; ++i) {
        continuing += (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80 ? 1 : 0;
    }
    return n - continuing;
}

std::string_view preview_of(std::string_view line) {
    if (line.size() <= kPreviewChars) {
        return line;  // no more characters than bytes
    }
    size_t chars = 0;
    for (auto it = Utf8Chars(line).begin(); it != Utf8Chars(line).end(); ++it) {
        if (chars == kPreviewChars) {
            return line.substr(0, it.offset());
        }
        ++chars;
    }
    return line;
}

// The sort keys of a hit: the path's last component and its parent folder, ASCII
// letters lowered; the folder is empty when the path has none.
std::string path_name_key(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return to_lower_ascii(decode_utf8_lossy(name));
}

std::string path_dir_key(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    std::string_view dir = path.substr(0, slash);
    while (!dir.empty() && dir.back() == '/') {
        dir.remove_suffix(1);
    }
    if (dir.empty()) {
        // Directly under the root: the parent is the root itself, unless the path is
        // the root (which has no parent).
        return slash + 1 < path.size() ? std::string("/") : std::string();
    }
    return to_lower_ascii(decode_utf8_lossy(dir));
}

}  // namespace

FileHitMaker::FileHitMaker(const FileHitList& list) : list_(list) {
    const std::string name_key = path_name_key(list.path);
    const std::string dir_key = path_dir_key(list.path);
    texts_.emplace(list.path.size() + name_key.size() + dir_key.size() + list.previews.size());
    path_at_ = texts_->append(list.path);
    name_at_ = texts_->append(name_key);
    name_len_ = name_key.size();
    dir_at_ = texts_->append(dir_key);
    dir_len_ = dir_key.size();
    previews_at_ = texts_->append(list.previews);
}

void FileHitMaker::append(size_t i, std::vector<SearchHit>& out) {
    const LineHit& l = list_.lines[i];
    out.emplace_back(l.line, l.column, std::pair<uint64_t, uint64_t>(l.span_start, l.span_end),
                     list_.size, list_.mtime, texts_->text(path_at_, list_.path.size()),
                     texts_->text(previews_at_ + l.preview_from, l.preview_len),
                     texts_->text(name_at_, name_len_), texts_->text(dir_at_, dir_len_), 100, true);
}

void FileHitList::append_hits(size_t count, std::vector<SearchHit>& out) const {
    count = std::min(count, lines.size());
    if (count == 0) {
        return;
    }
    FileHitMaker make(*this);
    out.reserve(out.size() + count);
    for (size_t i = 0; i < count; ++i) {
        make.append(i, out);
    }
}

void FileHitList::clear() {
    path.clear();
    size.reset();
    mtime.reset();
    lines.clear();
    previews.clear();
}

void FileHitList::copy_first(size_t count, FileHitList& out) const {
    count = std::min(count, lines.size());
    out.path.assign(path);
    out.size = size;
    out.mtime = mtime;
    out.lines.assign(lines.begin(), lines.begin() + static_cast<ptrdiff_t>(count));
    const size_t preview_bytes =
        count == 0 ? 0 : lines[count - 1].preview_from + size_t{lines[count - 1].preview_len};
    out.previews.assign(previews, 0, preview_bytes);
}

std::vector<SearchHit> take_search_hits(FileHitList&& list) {
    std::vector<SearchHit> out;
    list.append_hits(list.lines.size(), out);
    list.clear();
    return out;
}

LineVerdict content_sink_matched(ContentSink& sink, std::string_view line, uint64_t line_no) {
    std::string_view text = line;
    bool as_read = true;
    if (!sink.line_known_valid && decode_lossy_into(line, sink.scratch)) {
        text = sink.scratch;
        as_read = false;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    // The searcher's literal is the first term, found by the same rule: its first place
    // in the line needs no second search.
    const bool first_known = as_read && !sink.terms.empty() &&
                             sink.first_term_at != std::string_view::npos &&
                             sink.first_term_at + sink.terms.front().size() <= text.size();
    size_t first_at = std::string_view::npos;
    for (size_t k = 0; k < sink.terms.size(); ++k) {
        size_t at = k == 0 && first_known ? sink.first_term_at : find_term(sink, k, text);
        if (at == std::string_view::npos) {
            return LineVerdict::go_on;
        }
        if (k == 0) {
            first_at = at;
        }
    }
    for (const auto& re : sink.regexes) {
        if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re)) {
            return LineVerdict::go_on;
        }
    }
    size_t start = 0;
    size_t end = 0;
    if (!sink.terms.empty()) {
        start = first_at;
        end = start + sink.terms.front().size();
    } else if (!sink.regexes.empty()) {
        re2::StringPiece m;
        if (!sink.regexes.front()->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                                         RE2::UNANCHORED, &m, 1)) {
            return LineVerdict::go_on;
        }
        start = static_cast<size_t>(m.data() - text.data());
        end = start + m.size();
    }

    FileHitList& list = sink.file_hits.hits;
    if (list.lines.size() >= sink.per_file_limit) {
        return LineVerdict::stop;
    }
    if (list.lines.empty()) {
        // What every hit of the file shares, made once.
        list.path.assign(sink.path);
        list.size = sink.size;
        list.mtime = sink.mtime;
        // Most files with a hit have a few; room for the cap would be a large block each.
        list.lines.reserve(8);
        list.previews.reserve(512);
    }
    const std::string_view preview = preview_of(text);
    LineHit& hit = list.lines.emplace_back();
    hit.line = line_no;
    hit.column = 1 + char_count(text, start);
    hit.span_start = start;
    hit.span_end = end;
    hit.preview_from = static_cast<uint32_t>(list.previews.size());
    hit.preview_len = static_cast<uint32_t>(preview.size());
    list.previews.append(preview);
    return LineVerdict::go_on;
}

void content_sink_finish(ContentSink& sink, bool binary_seen) {
    if (binary_seen) {
        sink.file_hits.hits.clear();
    }
}

namespace {

// `run` scans with the sink it is given.
template <class Run>
bool scan_stream(ContentSearcher& searcher, const Run& run, std::string_view path,
                 FileHits& file_hits, const std::vector<std::string>& terms,
                 const RegexList& regexes, bool case_sensitive, std::optional<uint64_t> size,
                 std::optional<uint64_t> mtime) {
    ContentSink sink{size,          mtime, path, terms, regexes, file_hits, kPerFileHitLimit,
                     case_sensitive};
    auto end = run([&](std::string_view line, uint64_t line_no) {
        sink.first_term_at = searcher.literal_at();
        sink.line_known_valid = searcher.line_known_valid(line);
        const LineVerdict v = content_sink_matched(sink, line, line_no);
        // A file with hits is never searched again.
        if (!file_hits.hits.lines.empty()) {
            searcher.stop_raw_probe();
        }
        return v;
    });
    if (!end) {
        return false;
    }
    content_sink_finish(sink, end->binary_seen);
    return true;
}

bool scan_file(ContentSearcher& searcher, sys::ScanFile& file, std::string_view path,
               FileHits& file_hits, const std::vector<std::string>& terms, const RegexList& regexes,
               bool case_sensitive, std::optional<uint64_t> size, std::optional<uint64_t> mtime,
               std::optional<uint64_t> file_size) {
    const ContentSearcher::Reader read = [&](std::span<char> buf) { return file.read(buf); };
    return scan_stream(
        searcher,
        [&](const ContentSearcher::LineSink& sink) { return searcher.scan(read, sink, file_size); },
        path, file_hits, terms, regexes, case_sensitive, size, mtime);
}

}  // namespace

bool search_file_content(ContentSearcher& searcher, std::string_view path, FileHits& file_hits,
                         const std::vector<std::string>& terms, const RegexList& regexes,
                         bool case_sensitive, std::optional<uint64_t> size,
                         std::optional<uint64_t> mtime) {
    auto file = sys::ScanFile::open(path);
    if (!file) {
        return false;
    }
    // The size was read by path, not from this handle: the file is read to its end.
    return scan_file(searcher, *file, path, file_hits, terms, regexes, case_sensitive, size, mtime,
                     std::nullopt);
}

void search_read_bytes(ContentSearcher& searcher, std::string_view bytes, std::string_view path,
                       FileHits& file_hits, const std::vector<std::string>& terms,
                       const RegexList& regexes, bool case_sensitive, std::optional<uint64_t> size,
                       std::optional<uint64_t> mtime) {
    scan_stream(
        searcher,
        [&](const ContentSearcher::LineSink& sink) { return searcher.scan_bytes(bytes, sink); },
        path, file_hits, terms, regexes, case_sensitive, size, mtime);
}

bool search_open_file(ContentSearcher& searcher, sys::ScanFile& file, std::string_view path,
                      FileHits& file_hits, const std::vector<std::string>& terms,
                      const RegexList& regexes, bool case_sensitive, std::optional<uint64_t> size,
                      std::optional<uint64_t> mtime) {
    return scan_file(searcher, file, path, file_hits, terms, regexes, case_sensitive, size, mtime,
                     size);
}

}  // namespace doz::search
