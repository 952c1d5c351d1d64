#pragma once
// The line-oriented content searcher: reads a byte stream in buffers, sniffs a
// byte-order mark, decodes by label, stops at the first NUL of the decoded text and
// calls back once per line in which the pattern matches (lines end at LF; a CR stays
// part of its line; line numbers start at 1).
//
// A ContentSearcher belongs to one thread and is reused for every file it scans.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "content/encoding.hpp"
#include "content/gb18030_decoder.hpp"
#include "content/literal_finder.hpp"
#include "doz/error.hpp"

namespace doz::search {

enum class LineVerdict { go_on, stop };

struct ScanEnd {
    bool binary_seen = false;  // the scan stopped at a NUL byte
};

class ContentSearcher {
  public:
    // Reads up to span.size() bytes; 0 at the end.
    using Reader = std::function<Result<size_t>(std::span<char>)>;
    // One matching line with its line break (when it has one) and its line number.
    using LineSink = std::function<LineVerdict(std::string_view, uint64_t)>;

    // Scans one stream from its start. Fails only when a read fails; lines passed to
    // the sink before that stay passed. `size`: the stream's length when known (a file's
    // size from its open handle), which spares the read that would only report the end.
    Result<ScanEnd> scan(const Reader& read, const LineSink& sink,
                         std::optional<uint64_t> size = std::nullopt);
    // The same scan over a whole stream already in memory. Bytes this searcher would
    // search as they are (no byte-order mark, no NUL, no decoding but by lines) are
    // searched where they lie rather than copied into its buffer first.
    Result<ScanEnd> scan_bytes(std::string_view bytes, const LineSink& sink);

    // Every line the sink can accept holds this plain term (ASCII letters compared
    // case-blind when `ascii_fold`): such lines are found by the literal and only they
    // are given to the regex engine. When the pattern is the term itself, a line that
    // holds it needs no regex: the engine's wider case folding only adds lines that
    // the sink's ASCII-only term test refuses.
    void set_literal(std::string_view term, bool ascii_fold, bool term_is_pattern);

    // A byte string to look for in the bytes of each file searched as read (no decoding),
    // up to a NUL; raw_probe_seen() tells whether the last scan met it. A file with a
    // byte-order mark is never looked at, as every searcher decodes it alike.
    void set_raw_probe(std::string_view probe);
    bool raw_probe_seen() const { return probe_seen_; }
    // The caller expects no more use of raw_probe_seen() in this scan (the file has
    // hits): the rest of the file is not looked at for the probe, and raw_probe_seen()
    // answers true, which is never wrong, as the probe only spares a second scan.
    void stop_raw_probe() {
        if (probing_) {
            probing_ = false;
            probe_seen_ = true;
        }
    }

    // The bytes the last scan read, when it read its stream whole into one buffer and
    // searched them as they were (no byte-order mark, no NUL, no stop by the sink): another
    // searcher may scan them rather than read the stream again. Valid until the next scan.
    std::optional<std::string_view> whole_read() const {
        return whole_read_ ? std::optional<std::string_view>(raw_) : std::nullopt;
    }

    // GB18030 bytes that every line the sink can accept holds (the encoded ideographs of
    // a term), for a searcher that decodes GB18030: only the lines that hold them are
    // decoded and searched. A line ends at the same LF byte before and after decoding,
    // since no GB18030 sequence holds one, so a line decodes alone as it does in its file.
    void set_gb18030_line_filter(std::string_view bytes);

    // For the line just given to the sink: where the literal first occurs in it, from the
    // line's start (npos when no literal found it), and whether it is valid UTF-8: text
    // this searcher decoded, valid by construction, or in a stretch of read bytes that is
    // valid as a whole. Stretches of whole lines, a few KiB each, are checked as lines in
    // them are asked about, which costs less than a check of each line where many lines
    // match, and leaves the rest of a read whose hits end early unchecked.
    size_t literal_at() const { return literal_at_; }
    bool line_known_valid(std::string_view line);

    ContentSearcher(ContentSearcher&&) noexcept = default;
    ContentSearcher& operator=(ContentSearcher&&) noexcept = default;

  private:
    friend std::optional<ContentSearcher> build_content_matcher(std::string_view, bool,
                                                                std::optional<std::string_view>);
    ContentSearcher() = default;

    bool search_region(std::string_view region, uint64_t& line_no, const LineSink& sink);
    void decode_into(std::string_view raw, bool last, size_t& consumed);

    bool search_lines(std::string_view region, uint64_t& line_no, const LineSink& sink);
    bool search_literal(std::string_view region, uint64_t& line_no, const LineSink& sink);
    bool search_gb18030_lines(std::string_view region, uint64_t& line_no, const LineSink& sink);
    bool search_utf16_lines(std::string_view region, bool little, uint64_t& line_no,
                            const LineSink& sink);
    void note_raw(std::string_view fresh);
    // Forgets the last stream: the next starts in the label's encoding, or undecoded
    // where that is GB18030 and no decoder was made.
    void start_stream();
    // UTF-8 and undecoded bytes are searched where they were read, not in a copy, and so
    // are GB18030 bytes whose lines are picked before they are decoded.
    bool gb18030_lines_picked() const;
    bool searched_in_place() const;

    std::unique_ptr<re2::RE2> matcher_;
    // The pattern holds a '$': lines are tested one by one without their CR and LF,
    // so that an end anchor also holds before a CRLF line end.
    bool per_line_ = false;
    std::optional<TextEncoding> label_;
    std::optional<Gb18030Decoder> gb18030_;
    std::optional<LiteralFinder> literal_;
    bool literal_decides_ = false;  // the literal's lines go to the sink unconfirmed
    // The literal as 16-bit units, little-endian first: UTF-16 text is searched in its
    // read bytes, and only the lines that hold the units are decoded.
    std::optional<LiteralFinder> utf16_literal_[2];
    std::optional<LiteralFinder> raw_probe_;
    bool probe_seen_ = false;
    bool probing_ = false;  // this scan still looks for the probe
    bool whole_read_ = false;
    std::optional<LiteralFinder> gb18030_lines_;
    std::string probe_tail_;  // the last bytes read, for a probe cut between reads
    // Per-scan state, kept between files for its buffers.
    std::optional<TextEncoding> active_;  // none: bytes searched as they are
    std::string raw_;
    std::string text_;
    char16_t high_surrogate_ = 0;
    size_t literal_at_ = std::string_view::npos;
    std::string_view region_;     // the read bytes whose lines are being given
    size_t region_checked_ = 0;   // the region's bytes before this are in checked stretches
    bool stretch_valid_ = false;  // the last stretch checked
};

// Compiles the pattern (Unicode, case-insensitive unless `case_sensitive`); none when
// it does not compile. A label the encoding standard does not know counts as none.
std::optional<ContentSearcher> build_content_matcher(std::string_view pattern, bool case_sensitive,
                                                     std::optional<std::string_view> label);

}  // namespace doz::search
