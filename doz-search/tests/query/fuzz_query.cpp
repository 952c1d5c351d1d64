// Fuzzes the query parser and the name matcher. The input's first line is the query
// (its first byte: bit 0 "match case"), every further line a path to match. The parse
// must keep its filters normalised, and the fast byte matchers must agree with plain
// reference versions of the same rules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "doz/utf8.hpp"
#include "index/search_index.hpp"
#include "query/parse.hpp"
#include "query/search.hpp"

namespace {
using namespace doz::search;

void require(bool ok, const char* what, std::string_view a, std::string_view b) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_query: %s\n[%.*s]\n[%.*s]\n", what, int(a.size()), a.data(),
                 int(b.size()), b.data());
    std::abort();
}

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// '*' any run, '?' one byte, other bytes equal after ASCII folding; by table.
bool reference_wildcard(std::string_view name, std::string_view pattern) {
    std::vector<std::vector<bool>> ok(pattern.size() + 1, std::vector<bool>(name.size() + 1));
    ok[pattern.size()][name.size()] = true;
    for (size_t p = pattern.size(); p-- > 0;)
        for (size_t n = name.size() + 1; n-- > 0;) {
            if (pattern[p] == '*')
                ok[p][n] = ok[p + 1][n] || (n < name.size() && ok[p][n + 1]);
            else
                ok[p][n] = n < name.size() &&
                           (pattern[p] == '?' || fold(pattern[p]) == fold(name[n])) &&
                           ok[p + 1][n + 1];
        }
    return ok[0][0];
}

bool no_ascii_upper(std::string_view s) {
    for (char c : s)
        if (c >= 'A' && c <= 'Z')
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const bool match_case = data[0] & 1;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t lf = rest.find('\n');
    const std::string_view text = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);

    const ParsedQuery q = parse_query(text, match_case);
    if (q.ext_filter)
        require(no_ascii_upper(*q.ext_filter) && !q.ext_filter->starts_with('.'),
                "ext filter not normalised", text, *q.ext_filter);
    if (q.path_filter)
        require(no_ascii_upper(*q.path_filter), "path filter not lowered", text, *q.path_filter);
    require(q.case_sensitive == (match_case || has_uppercase(text)), "case rule", text, "");
    for (const std::string& t : q.terms)
        require(!t.empty(), "an empty term", text, "");

    const NameMatcher matcher(q);
    while (!rest.empty()) {
        lf = rest.find('\n');
        const std::string_view path = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        const std::string_view name = path_name(path);

        const bool all = name_matches(q, name);
        // The matcher adds only the extension filter to what the query asks of a name.
        const bool passes = matcher.name_passes(name);
        require(q.ext_filter ? (!passes || all) : passes == all, "matcher and query disagree", text,
                name);
        (void)matcher.path_passes(path);
        if (all)
            (void)name_score(q, name, path);
        for (const std::string& t : q.terms) {
            if (t.find_first_of("*?") != std::string::npos) {
                require(wildcard_match(name, t) == reference_wildcard(name, t), "wildcard", name,
                        t);
            } else {
                std::string lower_name = doz::to_lower_ascii(name);
                std::string lower_term = doz::to_lower_ascii(t);
                require(contains_folded(name, lower_term) ==
                            (lower_name.find(lower_term) != std::string::npos),
                        "folded substring", name, t);
            }
        }
    }
    return 0;
}
