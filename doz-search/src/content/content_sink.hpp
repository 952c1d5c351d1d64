#pragma once
// The scan of one file in content mode: every matching line is tested against all
// query terms and becomes one SearchHit, at most 50 per file; a file that turns out
// to be binary yields none.
//
// Threads: the scanning worker is the only user of a file's FileHits while it scans.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "content/line_searcher.hpp"
#include "content/literal_finder.hpp"
#include "message/search_msg.hpp"
#include "sys/scan_file.hpp"

namespace doz::search {

inline constexpr size_t kPerFileHitLimit = 50;
inline constexpr size_t kPreviewChars = 240;

using RegexList = std::vector<std::shared_ptr<const re2::RE2>>;

// One matched line of a file before it becomes a SearchHit: its preview lies in the
// file's text, and the path and sort keys are the file's.
struct LineHit {
    uint64_t line = 0;
    uint64_t column = 0;
    uint64_t span_start = 0;
    uint64_t span_end = 0;
    uint32_t preview_from = 0;
    uint32_t preview_len = 0;
};

// The hits of one file as a worker found them. Whoever delivers them makes the
// SearchHits, all of the file's texts in one buffer.
struct FileHitList {
    std::string path;
    std::optional<uint64_t> size;
    std::optional<uint64_t> mtime;
    std::vector<LineHit> lines;  // in line order
    std::string previews;        // the lines' previews back to back

    // Appends the SearchHits of the first `count` lines to `out`.
    void append_hits(size_t count, std::vector<SearchHit>& out) const;
    // Empty again, keeping the room of its lines and previews for another file.
    void clear();
    // `out` made a copy of the first `count` lines, their previews and what they share,
    // in the room it has.
    void copy_first(size_t count, FileHitList& out) const;
};

// Makes the SearchHits of one list, which share one buffer holding the path, its sort
// keys (made once, here) and the previews. The list outlives the maker.
class FileHitMaker {
  public:
    explicit FileHitMaker(const FileHitList& list);
    // Appends the SearchHit of line i, made in place.
    void append(size_t i, std::vector<SearchHit>& out);

  private:
    const FileHitList& list_;
    std::optional<SharedTextBuffer> texts_;  // sized once the keys are made
    size_t path_at_ = 0;
    size_t name_at_ = 0;
    size_t name_len_ = 0;
    size_t dir_at_ = 0;
    size_t dir_len_ = 0;
    size_t previews_at_ = 0;
};

// All of the list's hits in line order.
std::vector<SearchHit> take_search_hits(FileHitList&& list);

// The hits of one file, created empty by the worker for each file and used by it
// alone, so its lines are added without a lock.
struct FileHits {
    FileHitList hits;
};

struct ContentSink {
    std::optional<uint64_t> size;
    std::optional<uint64_t> mtime;
    std::string_view path;  // outlives the sink
    const std::vector<std::string>& terms;
    const RegexList& regexes;
    FileHits& file_hits;
    size_t per_file_limit = kPerFileHitLimit;
    bool case_sensitive = false;
    std::string scratch;  // the text of a matching line that is not valid UTF-8
    // One case-blind finder per term, made for the file's first matched line rather than
    // for every line.
    std::vector<LiteralFinder> folded_terms;
    // Told by the searcher before each line: where the first term first occurs in it
    // (npos: not known), and whether the line is text it decoded, valid as it stands.
    size_t first_term_at = std::string_view::npos;
    bool line_known_valid = false;
};

// One line the matcher accepted (with its line break) and its 1-based number.
LineVerdict content_sink_matched(ContentSink& sink, std::string_view line, uint64_t line_no);

// The scan ended normally; a NUL byte seen empties the file's hits.
void content_sink_finish(ContentSink& sink, bool binary_seen);

// Scans one file. True when it was opened and the scan ended normally (end of data,
// binary data, or the per-file limit); false when it could not be opened or a read
// failed. Hits appended before a failure stay.
bool search_file_content(ContentSearcher& searcher, std::string_view path, FileHits& file_hits,
                         const std::vector<std::string>& terms, const RegexList& regexes,
                         bool case_sensitive, std::optional<uint64_t> size,
                         std::optional<uint64_t> mtime);

// The same scan over a file the caller opened, from where it stands; false when a read
// failed. `size` is the size of the open file: the scan ends once it has read that much.
bool search_open_file(ContentSearcher& searcher, sys::ScanFile& file, std::string_view path,
                      FileHits& file_hits, const std::vector<std::string>& terms,
                      const RegexList& regexes, bool case_sensitive, std::optional<uint64_t> size,
                      std::optional<uint64_t> mtime);

// The same scan over bytes already read, the whole of a file (read by another searcher).
void search_read_bytes(ContentSearcher& searcher, std::string_view bytes, std::string_view path,
                       FileHits& file_hits, const std::vector<std::string>& terms,
                       const RegexList& regexes, bool case_sensitive, std::optional<uint64_t> size,
                       std::optional<uint64_t> mtime);

}  // namespace doz::search
