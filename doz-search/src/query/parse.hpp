#pragma once
// The query language: plain terms (with '*' and '?' wildcards), "regex:", "ext:" and
// "path:" tokens, and the case rule. The content search takes its pattern from the
// same ParsedQuery.
//
// Pure functions; any thread. A ParsedQuery is cheap to copy (regexes are shared).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

namespace doz::search {

struct ParsedQuery {
    std::vector<std::string> terms;                        // in query order, as typed
    std::vector<std::shared_ptr<const re2::RE2>> regexes;  // compiled, in query order
    std::optional<std::string> ext_filter;                 // lowercase, no leading dots
    std::optional<std::string> path_filter;                // ASCII-lowercased
    bool case_sensitive = false;

    // The first plain term, which the score looks at; nullptr without one.
    const std::string* first_term() const { return terms.empty() ? nullptr : &terms.front(); }
};

// Splits the untrimmed query on Unicode white space and reads each token.
ParsedQuery parse_query(std::string_view text, bool match_case);

// An ASCII capital or any character with the Unicode uppercase property.
bool has_uppercase(std::string_view text);

// Whole-name wildcard match; '?' is one byte, ASCII case ignored.
bool wildcard_match(std::string_view name, std::string_view pattern);

// One plain term against a name (wildcard, case-sensitive or ASCII-folded substring).
bool term_matches(std::string_view name, std::string_view term, bool case_sensitive);

// Every term and every regex matches the name.
bool name_matches(const ParsedQuery& query, std::string_view name);

// ASCII-folded substring test: `needle` must already be ASCII-lowercase.
bool contains_folded(std::string_view haystack, std::string_view lower_needle);

}  // namespace doz::search
