#include "content/line_searcher.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "content/utf16_decode.hpp"
#include "content/utf16_lines.hpp"
#include "doz/utf8.hpp"
#include "index/utf8_check.hpp"

namespace doz::search {

namespace {

constexpr size_t kReadChunk = 64 * 1024;
// UTF-16 read bytes decoded in one step: a file whose hits end early (the per-file cap)
// is then not decoded to the end of its read chunk.
constexpr size_t kUtf16Piece = 8 * 1024;
// Read UTF-8 checked in one step, at least, for the lines asked about in it.
constexpr size_t kValidStretch = 2 * 1024;

size_t count_lf(const char* begin, const char* end) {
    return count_line_feeds(begin, end);
}

std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

// Whether the UTF-16 units of `raw` (from a unit's start) hold a zero unit, which
// decodes to a NUL.
bool has_zero_unit(std::string_view raw) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= raw.size(); i += 16) {
        const auto z = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), zero)));
        if ((z & (z >> 1) & 0x5555u) != 0) {
            return true;
        }
    }
#endif
    for (; i + 1 < raw.size(); i += 2) {
        if (bytes[i] == 0 && bytes[i + 1] == 0) {
            return true;
        }
    }
    return false;
}

// Anchors at the text's edges, and flags that may turn (?m) off, would act at a region's
// edges where a line's are meant: such patterns are tested on each line alone. '$' holds
// before a CRLF line end only on the line without its CR. Other patterns match a line
// alone wherever they match it in a region, so the region's matches pick the lines.
bool needs_each_line(std::string_view pattern) {
    if (pattern.find('$') != std::string_view::npos ||
        pattern.find("\\A") != std::string_view::npos ||
        pattern.find("\\z") != std::string_view::npos) {
        return true;
    }
    for (size_t at = pattern.find("(?"); at != std::string_view::npos;
         at = pattern.find("(?", at + 2)) {
        const size_t flags_end = pattern.find_first_not_of("imsU-", at + 2);
        const std::string_view flags = pattern.substr(at + 2, flags_end - (at + 2));
        if (flags.find('-') != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<ContentSearcher> build_content_matcher(std::string_view pattern, bool case_sensitive,
                                                     std::optional<std::string_view> label) {
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingUTF8);
    opts.set_case_sensitive(case_sensitive);
    opts.set_log_errors(false);
    // Lines are picked from whole buffers: a match must never cross a line break, and
    // ^ and $ act at line boundaries, as they do when the term is tested on the line.
    opts.set_never_nl(true);
    opts.set_max_mem(64 << 20);
    std::string source = "(?m)";
    source.append(pattern);
    auto re = std::make_unique<re2::RE2>(source, opts);
    if (!re->ok()) {
        return std::nullopt;
    }
    ContentSearcher searcher;
    searcher.matcher_ = std::move(re);
    searcher.per_line_ = needs_each_line(pattern);
    if (label) {
        searcher.label_ = encoding_for_label(*label);
    }
    if (searcher.label_ == TextEncoding::gb18030) {
        auto dec = Gb18030Decoder::create();
        if (!dec) {
            return std::nullopt;
        }
        searcher.gb18030_ = std::move(*dec);
    }
    return searcher;
}

void ContentSearcher::set_literal(std::string_view term, bool ascii_fold, bool term_is_pattern) {
    literal_.emplace(term, ascii_fold);
    literal_decides_ = term_is_pattern;
    utf16_literal_[0] = utf16_literal_finder(term, true, ascii_fold);
    utf16_literal_[1] = utf16_literal_finder(term, false, ascii_fold);
}

void ContentSearcher::set_raw_probe(std::string_view probe) {
    raw_probe_.emplace(probe, false);
}

void ContentSearcher::set_gb18030_line_filter(std::string_view bytes) {
    gb18030_lines_.emplace(bytes, false);
}

void ContentSearcher::note_raw(std::string_view fresh) {
    if (!raw_probe_ || !probing_ || probe_seen_ || fresh.empty()) {
        return;
    }
    const size_t keep = raw_probe_->size() > 0 ? raw_probe_->size() - 1 : 0;
    if (!probe_tail_.empty()) {
        // Only the places that start in the tail and reach into the fresh bytes.
        std::string joint = probe_tail_;
        joint.append(fresh.substr(0, std::min(keep, fresh.size())));
        if (raw_probe_->find(joint.data(), joint.size()) != std::string_view::npos) {
            probe_seen_ = true;
            return;
        }
    }
    if (raw_probe_->find(fresh.data(), fresh.size()) != std::string_view::npos) {
        probe_seen_ = true;
        return;
    }
    if (fresh.size() >= keep) {
        probe_tail_.assign(fresh.substr(fresh.size() - keep));
    } else {
        probe_tail_.append(fresh);
        probe_tail_.erase(0, probe_tail_.size() > keep ? probe_tail_.size() - keep : 0);
    }
}

// Only for GB18030 and UTF-16: UTF-8 and undecoded bytes are searched where they were read.
void ContentSearcher::decode_into(std::string_view raw, bool last, size_t& consumed) {
    if (*active_ == TextEncoding::gb18030) {
        consumed = gb18030_->decode(raw, last, text_);
        return;
    }
    const bool little = *active_ == TextEncoding::utf16le;
    // Room for the worst case: one unit gives at most three bytes, and a pending or cut
    // surrogate adds one replacement character at either end.
    const size_t old = text_.size();
    text_.resize_and_overwrite(old + (raw.size() / 2) * 3 + 6, [&](char* buf, size_t) {
        char* out = buf + old;
        consumed = decode_utf16(raw, little, last, high_surrogate_, out);
        return static_cast<size_t>(out - buf);
    });
}

void ContentSearcher::start_stream() {
    raw_.clear();
    text_.clear();
    high_surrogate_ = 0;
    probe_seen_ = false;
    probing_ = false;
    whole_read_ = false;
    probe_tail_.clear();
    active_ = label_;
    if (active_ == TextEncoding::gb18030 && !gb18030_) {
        active_.reset();
    }
}

bool ContentSearcher::gb18030_lines_picked() const {
    return active_ == TextEncoding::gb18030 && gb18030_lines_;
}

bool ContentSearcher::searched_in_place() const {
    return !active_ || *active_ == TextEncoding::utf8 || gb18030_lines_picked();
}

Result<ScanEnd> ContentSearcher::scan(const Reader& read, const LineSink& sink,
                                      std::optional<uint64_t> size) {
    start_stream();

    uint64_t total = 0;
    // True at the end of the stream: a read gave nothing, or every byte of a stream of
    // known length has come.
    auto fill = [&]() -> Result<bool> {
        // The chunk is not zero-filled first: only the bytes read are kept.
        const size_t old = raw_.size();
        Result<size_t> n = 0;
        raw_.resize_and_overwrite(old + kReadChunk, [&](char* buf, size_t) {
            n = read(std::span<char>(buf + old, kReadChunk));
            return old + (n ? *n : 0);
        });
        if (!n) {
            return std::unexpected(std::move(n.error()));
        }
        total += *n;
        return *n == 0 || (size && total == *size);
    };

    // Byte-order mark: wait for three bytes (or the end) before deciding.
    bool eof = false;
    while (!eof && raw_.size() < 3) {
        eof = DOZ_TRY(fill());
    }
    size_t skip = 0;
    if (raw_.starts_with("\xEF\xBB\xBF")) {
        active_ = TextEncoding::utf8;
        skip = 3;
    } else if (raw_.starts_with("\xFF\xFE")) {
        active_ = TextEncoding::utf16le;
        skip = 2;
    } else if (raw_.starts_with("\xFE\xFF")) {
        active_ = TextEncoding::utf16be;
        skip = 2;
    }

    const bool gb18030_lines = gb18030_lines_picked();
    const bool in_place = searched_in_place();
    std::string& text = in_place ? raw_ : text_;
    // The probe is looked for in each region after its lines, so that a file whose first
    // hits come early is not looked at further. Bytes after a NUL are never looked at:
    // no line of a second pass could hold the probe before it.
    probing_ = raw_probe_ && skip == 0 && in_place;
    size_t seen = 0;  // the bytes of `text` before this are known to hold no NUL
    uint64_t line_no = 1;
    const bool utf16 = active_ == TextEncoding::utf16le || active_ == TextEncoding::utf16be;
    // The bytes of raw_ before this are decoded. Text decoded into a copy starts past the
    // byte-order mark, rather than the whole read being moved over it.
    size_t raw_at = 0;
    if (!in_place) {
        raw_at = skip;
    } else if (skip > 0) {
        raw_.erase(0, skip);
    }
    // Whether the read bytes hold a zero unit: unknown (-1), no (0), yes (1). Only bytes
    // without one are decoded piece by piece, since a NUL anywhere in them marks the file
    // binary however early its hits end.
    int zero_unit = -1;
    bool first_step = true;
    // UTF-16 bytes without a zero unit have their lines picked before decoding; bytes
    // with one are decoded whole below, which finds the NUL that makes the file binary,
    // and so is the rest of the file.
    const bool little = active_ == TextEncoding::utf16le;
    bool utf16_lines = utf16 && utf16_literal_[little ? 0 : 1].has_value();
    for (;;) {
        if (utf16_lines) {
            const std::string_view rest = std::string_view(raw_).substr(raw_at);
            if (!has_zero_unit(rest)) {
                // Whole lines only, unless the stream has ended; a cut line waits for more.
                const size_t end =
                    eof ? rest.size() : last_line_end(rest, 0, rest.size() & ~size_t{1}, little);
                if (end > 0 && !search_utf16_lines(rest.substr(0, end), little, line_no, sink)) {
                    return ScanEnd{false};
                }
                if (eof) {
                    return ScanEnd{false};
                }
                raw_.erase(0, raw_at + end);
                raw_at = 0;
                eof = DOZ_TRY(fill());
                continue;
            }
            utf16_lines = false;
            text_.clear();
        }
        bool more_raw = false;  // decoded bytes are left for the next step, before a read
        if (!in_place) {
            seen = text_.size();
            const std::string_view rest = std::string_view(raw_).substr(raw_at);
            if (utf16 && rest.size() > kUtf16Piece && zero_unit < 0) {
                zero_unit = has_zero_unit(rest) ? 1 : 0;
            }
            more_raw = utf16 && rest.size() > kUtf16Piece && zero_unit == 0;
            size_t consumed = 0;
            if (more_raw) {
                decode_into(rest.substr(0, kUtf16Piece), false, consumed);
                more_raw = consumed > 0;
            }
            if (!more_raw) {
                decode_into(rest, eof, consumed);
            }
            raw_at += consumed;
            if (!more_raw) {
                raw_.erase(0, raw_at);
                raw_at = 0;
            }
        }

        bool last = eof && !more_raw;
        bool binary = false;
        if (const void* nul = std::memchr(text.data() + seen, 0, text.size() - seen)) {
            text.resize(static_cast<size_t>(static_cast<const char*>(nul) - text.data()));
            binary = true;
            last = true;
        }
        size_t region_end = text.size();
        if (!last) {
            // Only whole lines are searched; the cut line waits for the next buffer.
            // The text kept from earlier buffers holds no LF, so look at the new part.
            const char* base = text.data() + seen;
            const void* lf = memrchr(base, '\n', text.size() - seen);
            region_end =
                lf ? static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1 : 0;
        }
        const std::string_view region(text.data(), region_end);
        if (region_end > 0 && !(gb18030_lines ? search_gb18030_lines(region, line_no, sink)
                                              : search_region(region, line_no, sink))) {
            // A NUL already read still marks the file binary, however many hits it had.
            return ScanEnd{binary};
        }
        note_raw(region);
        if (last) {
            whole_read_ = first_step && in_place && skip == 0 && !binary;
            return ScanEnd{binary};
        }
        first_step = false;
        text.erase(0, region_end);
        seen = text.size();
        if (more_raw) {
            continue;
        }
        zero_unit = -1;
        eof = DOZ_TRY(fill());
    }
}

Result<ScanEnd> ContentSearcher::scan_bytes(std::string_view bytes, const LineSink& sink) {
    start_stream();
    const bool marked = bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
                        bytes.starts_with("\xFE\xFF");
    if (!searched_in_place() || marked || raw_probe_ ||
        std::memchr(bytes.data(), 0, bytes.size()) != nullptr) {
        size_t at = 0;
        const Reader read = [&](std::span<char> buf) -> Result<size_t> {
            const size_t n = std::min(buf.size(), bytes.size() - at);
            std::memcpy(buf.data(), bytes.data() + at, n);
            at += n;
            return n;
        };
        return scan(read, sink, bytes.size());
    }
    uint64_t line_no = 1;
    if (!bytes.empty()) {
        gb18030_lines_picked() ? search_gb18030_lines(bytes, line_no, sink)
                               : search_region(bytes, line_no, sink);
    }
    return ScanEnd{false};
}

bool ContentSearcher::search_lines(std::string_view region, uint64_t& line_no,
                                   const LineSink& sink) {
    size_t pos = 0;
    while (pos < region.size()) {
        const void* lf = std::memchr(region.data() + pos, '\n', region.size() - pos);
        size_t le = lf ? static_cast<size_t>(static_cast<const char*>(lf) - region.data()) + 1
                       : region.size();
        std::string_view line = region.substr(pos, le - pos);
        std::string_view bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) {
            bare.remove_suffix(1);
        }
        if (matcher_->Match(re2::StringPiece(bare.data(), bare.size()), 0, bare.size(),
                            RE2::UNANCHORED, nullptr, 0) &&
            sink(line, line_no) == LineVerdict::stop) {
            return false;
        }
        ++line_no;
        pos = le;
    }
    return true;
}

namespace {

// The line that holds the byte at `at`, with its line feed; it starts no earlier than `from`,
// where the caller's last line ended.
std::pair<size_t, size_t> line_around(std::string_view region, size_t from, size_t at) {
    const char* base = region.data();
    const void* before = at > from ? memrchr(base + from, '\n', at - from) : nullptr;
    size_t start = before ? static_cast<size_t>(static_cast<const char*>(before) - base) + 1 : from;
    const void* after = std::memchr(base + at, '\n', region.size() - at);
    size_t end =
        after ? static_cast<size_t>(static_cast<const char*>(after) - base) + 1 : region.size();
    return {start, end};
}

}  // namespace

namespace {

// Calls visit(line start, line end, needle place) for each line of `region` that holds
// the finder's needle, in order, with `line_no` the number of the line visited; false
// as soon as a visit is.
template <typename Visit>
bool each_line_holding(const LiteralFinder& finder, std::string_view region, uint64_t& line_no,
                       Visit&& visit) {
    const char* base = region.data();
    size_t pos = 0;
    size_t counted = 0;
    while (pos < region.size()) {
        const size_t at = finder.find(base + pos, region.size() - pos);
        if (at == std::string_view::npos) {
            break;
        }
        const size_t ms = pos + at;
        const auto [ls, le] = line_around(region, pos, ms);
        line_no += count_lf(base + counted, base + ls);
        if (!visit(ls, le, ms)) {
            return false;
        }
        // The line's own LF is counted here, so that the next count starts past it: in
        // text where most lines match there is then little or nothing left to count.
        line_no += base[le - 1] == '\n' ? 1 : 0;
        counted = le;
        pos = le;
    }
    line_no += count_lf(base + counted, base + region.size());
    return true;
}

}  // namespace

bool ContentSearcher::search_literal(std::string_view region, uint64_t& line_no,
                                     const LineSink& sink) {
    return each_line_holding(*literal_, region, line_no, [&](size_t ls, size_t le, size_t ms) {
        const std::string_view line = region.substr(ls, le - ls);
        // No place between the last line and ms holds the literal, so ms is its first
        // in the line.
        literal_at_ = ms - ls;
        if (!literal_decides_) {
            const std::string_view bare = without_line_end(line);
            if (!matcher_->Match(re2::StringPiece(bare.data(), bare.size()), 0, bare.size(),
                                 RE2::UNANCHORED, nullptr, 0)) {
                return true;
            }
        }
        return sink(line, line_no) != LineVerdict::stop;
    });
}

bool ContentSearcher::search_gb18030_lines(std::string_view region, uint64_t& line_no,
                                           const LineSink& sink) {
    return each_line_holding(*gb18030_lines_, region, line_no, [&](size_t ls, size_t le, size_t) {
        // The line whole, its last character included: the decoder never waits for more.
        text_.clear();
        gb18030_->decode(region.substr(ls, le - ls), true, text_);
        uint64_t decoded_no = line_no;
        return search_region(text_, decoded_no, sink);
    });
}

bool ContentSearcher::search_utf16_lines(std::string_view region, bool little, uint64_t& line_no,
                                         const LineSink& sink) {
    const LiteralFinder& finder = *utf16_literal_[little ? 0 : 1];
    const char* base = region.data();
    size_t pos = 0;
    size_t counted = 0;  // the line feeds before this are in line_no
    while (pos < region.size()) {
        const size_t at = finder.find(base + pos, region.size() - pos);
        if (at == std::string_view::npos) {
            break;
        }
        const size_t ms = pos + at;
        if (ms % 2 != 0) {
            pos = ms + 1;  // the bytes of two units, not the term's
            continue;
        }
        const size_t ls = last_line_end(region, counted, ms, little);
        const size_t le = next_line_end(region, ms, little);
        line_no += count_lf_units(base + counted, base + ls, little);
        const std::string_view line = region.substr(ls, le - ls);
        // The line alone, as the last of its stream: it ends at a line feed unit or at
        // the stream's end, so it decodes as it does in the file. It is decoded in two
        // parts, cut where the literal starts, which tells where the literal lies in the
        // text: a unit before it that waits for a pair is lone either way, as the
        // literal's first unit is never a low surrogate.
        text_.resize_and_overwrite((line.size() / 2) * 3 + 12, [&](char* buf, size_t) {
            char* out = buf;
            char16_t high = 0;
            decode_utf16(line.substr(0, ms - ls), little, true, high, out);
            literal_at_ = static_cast<size_t>(out - buf);
            high = 0;
            decode_utf16(line.substr(ms - ls), little, true, high, out);
            return static_cast<size_t>(out - buf);
        });
        const std::string_view bare = without_line_end(text_);
        if ((literal_decides_ || matcher_->Match(re2::StringPiece(bare.data(), bare.size()), 0,
                                                 bare.size(), RE2::UNANCHORED, nullptr, 0)) &&
            sink(text_, line_no) == LineVerdict::stop) {
            return false;
        }
        line_no += ends_with_line_feed(line, little) ? 1 : 0;
        counted = le;
        pos = le;
    }
    line_no += count_lf_units(base + counted, base + region.size(), little);
    return true;
}

bool ContentSearcher::line_known_valid(std::string_view line) {
    if (active_ == TextEncoding::utf16le || active_ == TextEncoding::utf16be ||
        active_ == TextEncoding::gb18030) {
        return true;
    }
    // Lines are asked about in order, and a stretch ends where a line does: a line lies
    // in the last stretch checked or past it.
    const auto line_end = static_cast<size_t>(line.data() + line.size() - region_.data());
    if (line_end > region_checked_) {
        size_t end = region_.size();
        const size_t from = std::max(line_end, region_checked_ + kValidStretch);
        if (from < region_.size()) {
            const void* lf = std::memchr(region_.data() + from, '\n', region_.size() - from);
            end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - region_.data()) + 1
                     : region_.size();
        }
        // UTF-8 is valid as a whole when it is in pieces cut after a line feed, as no
        // sequence holds one.
        stretch_valid_ = utf8_texts_valid(region_.data() + region_checked_, end - region_checked_);
        region_checked_ = end;
    }
    return stretch_valid_;
}

bool ContentSearcher::search_region(std::string_view region, uint64_t& line_no,
                                    const LineSink& sink) {
    region_ = region;
    region_checked_ = 0;
    if (literal_) {
        return search_literal(region, line_no, sink);
    }
    if (per_line_) {
        return search_lines(region, line_no, sink);
    }
    const char* base = region.data();
    size_t pos = 0;
    size_t counted = 0;
    while (pos < region.size()) {
        re2::StringPiece m;
        if (!matcher_->Match(re2::StringPiece(base, region.size()), pos, region.size(),
                             RE2::UNANCHORED, &m, 1)) {
            break;
        }
        auto ms = static_cast<size_t>(m.data() - base);
        const auto [ls, le] = line_around(region, pos, ms);
        line_no += count_lf(base + counted, base + ls);
        // The region's match only picks the line: the term must match the line alone,
        // without its line end (a class may have matched the CR).
        const std::string_view line = region.substr(ls, le - ls);
        const std::string_view bare = without_line_end(line);
        if (matcher_->Match(re2::StringPiece(bare.data(), bare.size()), 0, bare.size(),
                            RE2::UNANCHORED, nullptr, 0) &&
            sink(line, line_no) == LineVerdict::stop) {
            return false;
        }
        ++line_no;
        counted = le;
        pos = le;
    }
    line_no += count_lf(base + counted, base + region.size());
    return true;
}

}  // namespace doz::search
