// Fuzzes the content search's pattern and line searcher. Input: a flags byte (bits 0-2
// pick the encoding label, bit 3 "match case"), the most bytes one read hands over (0: all
// at once), the query up to the first line feed, then the file's bytes. Line numbers must
// rise; and the escaped literal of any UTF-8 term must find that term on its own line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "content/content_pattern.hpp"
#include "content/line_searcher.hpp"
#include "doz/utf8.hpp"

namespace {
using namespace doz::search;

void require(bool ok, const char* what, std::string_view a) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_content_search: %s\n[%.*s]\n", what, int(a.size()), a.data());
    std::abort();
}

constexpr std::string_view kLabels[] = {"",         "utf-8",    "gbk",          "gb18030",
                                        "utf-16le", "utf-16be", "windows-1252", "no-such"};

// Lines of `bytes` found by `searcher`, read `chunk` bytes at a time.
size_t scan(ContentSearcher& searcher, std::string_view bytes, size_t chunk,
            uint64_t* first_line = nullptr) {
    size_t at = 0, found = 0;
    uint64_t last = 0;
    auto read = [&](std::span<char> buf) -> doz::Result<size_t> {
        size_t n = std::min({buf.size(), chunk, bytes.size() - at});
        std::copy_n(bytes.data() + at, n, buf.data());
        at += n;
        return n;
    };
    auto sink = [&](std::string_view, uint64_t line) {
        require(line > last, "line numbers do not rise", bytes);
        if (found++ == 0 && first_line)
            *first_line = line;
        last = line;
        return LineVerdict::go_on;
    };
    require(bool(searcher.scan(read, sink)), "a scan of memory failed", bytes);
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const std::string_view label = kLabels[data[0] & 7];
    const bool match_case = data[0] & 8;
    const size_t chunk = data[1] == 0 ? SIZE_MAX : data[1];
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    size_t lf = rest.find('\n');
    const std::string_view text = rest.substr(0, lf);
    const std::string_view file =
        lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);

    const ParsedQuery q = parse_query(text, match_case);
    const std::string pattern = content_pattern(q);
    std::optional<std::string_view> opt_label;
    if (!label.empty())
        opt_label = label;
    if (auto searcher = build_content_matcher(pattern, q.case_sensitive, opt_label))
        scan(*searcher, file, chunk);

    // A literal finds itself, searched as plain bytes, behind an empty first line.
    for (const std::string& term : q.terms) {
        if (!doz::is_valid_utf8(term) || term.find('\0') != std::string::npos)
            continue;
        auto literal = build_content_matcher(escape_content_literal(term), true, std::nullopt);
        require(bool(literal), "an escaped literal does not compile", term);
        uint64_t line = 0;
        require(scan(*literal, "\n" + term + "\n", chunk, &line) == 1 && line == 2,
                "an escaped literal does not find its term", term);
    }
    return 0;
}
