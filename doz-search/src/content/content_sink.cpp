#include "content/content_sink.hpp"

#include "doz/utf8.hpp"
#include "sys/scan_file.hpp"

namespace doz::search {

namespace {

char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// First occurrence of `term` in `line`: exact bytes, or with ASCII letters folded.
size_t find_term(std::string_view line, std::string_view term, bool case_sensitive) {
    if (case_sensitive) {
        return line.find(term);
    }
    if (term.size() > line.size()) {
        return std::string_view::npos;
    }
    for (size_t i = 0; i + term.size() <= line.size(); ++i) {
        size_t k = 0;
        while (k < term.size() && lower_ascii(line[i + k]) == lower_ascii(term[k])) {
            ++k;
        }
        if (k == term.size()) {
            return i;
        }
    }
    return std::string_view::npos;
}

std::string_view preview_of(std::string_view line) {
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

LineVerdict content_sink_matched(ContentSink& sink, std::string_view line, uint64_t line_no) {
    std::string text = is_valid_utf8(line) ? std::string(line) : decode_utf8_lossy(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    for (const std::string& term : sink.terms) {
        if (find_term(text, term, sink.case_sensitive) == std::string_view::npos) {
            return LineVerdict::go_on;
        }
    }
    for (const auto& re : sink.regexes) {
        if (!RE2::PartialMatch(text, *re)) {
            return LineVerdict::go_on;
        }
    }
    size_t start = 0;
    size_t end = 0;
    if (!sink.terms.empty()) {
        start = find_term(text, sink.terms.front(), sink.case_sensitive);
        end = start + sink.terms.front().size();
    } else if (!sink.regexes.empty()) {
        re2::StringPiece m;
        if (!sink.regexes.front()->Match(text, 0, text.size(), RE2::UNANCHORED, &m, 1)) {
            return LineVerdict::go_on;
        }
        start = static_cast<size_t>(m.data() - text.data());
        end = start + m.size();
    }

    std::lock_guard lock(sink.file_hits.mu);
    if (sink.file_hits.hits.size() >= sink.per_file_limit) {
        return LineVerdict::stop;
    }
    SearchHit hit;
    hit.line = line_no;
    hit.column = 1 + utf8_char_count(std::string_view(text).substr(0, start));
    hit.match_span = std::pair<uint64_t, uint64_t>(start, end);
    hit.size = sink.size;
    hit.mtime = sink.mtime;
    hit.path = sink.path;
    hit.preview = std::string(preview_of(text));
    hit.name_key = path_name_key(sink.path);
    hit.dir_key = path_dir_key(sink.path);
    hit.score = 100;
    hit.from_content = true;
    sink.file_hits.hits.push_back(std::move(hit));
    return LineVerdict::go_on;
}

void content_sink_finish(ContentSink& sink, bool binary_seen) {
    if (binary_seen) {
        std::lock_guard lock(sink.file_hits.mu);
        sink.file_hits.hits.clear();
    }
}

bool search_file_content(ContentSearcher& searcher, std::string_view path, FileHits& file_hits,
                         const std::vector<std::string>& terms, const RegexList& regexes,
                         bool case_sensitive, std::optional<uint64_t> size,
                         std::optional<uint64_t> mtime) {
    ContentSink sink{size,    mtime,     std::string(path), terms,
                     regexes, file_hits, kPerFileHitLimit,  case_sensitive};
    auto file = sys::ScanFile::open(path);
    if (!file) {
        return false;
    }
    auto end = searcher.scan([&](std::span<char> buf) { return file->read(buf); },
                             [&](std::string_view line, uint64_t line_no) {
                                 return content_sink_matched(sink, line, line_no);
                             });
    if (!end) {
        return false;
    }
    content_sink_finish(sink, end->binary_seen);
    return true;
}

}  // namespace doz::search
