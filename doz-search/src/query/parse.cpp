/*
 * Turns the typed query into a ParsedQuery and tests names against it. parse_query settles the
 * case rule from the whole text, then sorts each white-space token into a filter, a regex or a
 * plain term. name_matches asks term_matches about each term, which picks the wildcard, exact or
 * folded test, and then runs the regexes. It does not look at ext_filter or path_filter, so a
 * caller has to apply those itself. Nothing is shared between calls.
 */
#include "query/parse.hpp"

#include <cstring>

#include <utf8proc.h>

#include "ascii_lower.hpp"
#include "doz/utf8.hpp"

namespace doz::search {

namespace {

// The tokens are views into `text` and are valid only as long as its bytes. `start` is npos
// between tokens, so runs of white space yield no empty tokens.
std::vector<std::string_view> split_white(std::string_view text) {
    std::vector<std::string_view> tokens;
    size_t start = std::string_view::npos;
    for (auto it = Utf8Chars(text).begin(), end = Utf8Chars(text).end(); it != end; ++it) {
        bool white = is_white_space(*it);
        if (white) {
            if (start != std::string_view::npos)
                tokens.push_back(text.substr(start, it.offset() - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = it.offset();
        }
    }
    if (start != std::string_view::npos)
        tokens.push_back(text.substr(start));
    return tokens;
}

}  // namespace

bool has_uppercase(std::string_view text) {
    for (char32_t c : Utf8Chars(text)) {
        if (c >= 'A' && c <= 'Z')
            return true;
        if (c >= 0x80 && utf8proc_isupper(static_cast<utf8proc_int32_t>(c)))
            return true;
    }
    return false;
}

ParsedQuery parse_query(std::string_view text, bool match_case) {
    ParsedQuery q;
    // One capital anywhere makes the whole query case-sensitive, even inside a prefixed token. It
    // must be settled before the loop, because each regex is compiled with it.
    q.case_sensitive = match_case || has_uppercase(text);
    for (std::string_view token : split_white(text)) {
        if (token.starts_with("ext:")) {
            std::string_view value = token.substr(4);
            if (value.empty())
                continue;
            // Both "ext:.txt" and "ext:txt" give "txt". A later ext: token replaces an earlier
            // one, while terms and regexes add up.
            while (!value.empty() && value.front() == '.')
                value.remove_prefix(1);
            q.ext_filter = to_lower_ascii(value);
        } else if (token.starts_with("path:")) {
            std::string_view value = token.substr(5);
            if (value.empty())
                continue;
            q.path_filter = to_lower_ascii(value);
        } else if (token.starts_with("regex:")) {
            std::string_view value = token.substr(6);
            re2::RE2::Options options;
            options.set_log_errors(false);
            options.set_case_sensitive(q.case_sensitive);
            auto re =
                std::make_shared<re2::RE2>(re2::StringPiece(value.data(), value.size()), options);
            // A pattern RE2 rejects becomes a plain term without its "regex:" prefix, so a
            // half-typed "regex:a(" searches for "a(".
            if (re->ok())
                q.regexes.push_back(std::move(re));
            else
                q.terms.emplace_back(value);
        } else {
            q.terms.emplace_back(token);
        }
    }
    return q;
}

// Greedy match that backtracks only to the latest '*': on a mismatch that star swallows one more
// byte and the match resumes behind it. With "abcb" and "*b", the star takes "a", the "b" at 1
// matches too early, and the star grows to "abc" before the pattern ends with the name.
bool wildcard_match(std::string_view name, std::string_view pattern) {
    size_t n = 0, p = 0;
    size_t star = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || ascii_lower(static_cast<unsigned char>(pattern[p])) ==
                                             ascii_lower(static_cast<unsigned char>(name[n])))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern can match only if it is all stars.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool contains_folded(std::string_view haystack, std::string_view lower_needle) {
    size_t m = lower_needle.size();
    if (m == 0)
        return true;
    if (m > haystack.size())
        return false;
    unsigned char first = static_cast<unsigned char>(lower_needle[0]);
    unsigned char first_upper =
        (first >= 'a' && first <= 'z') ? static_cast<unsigned char>(first - 32) : first;
    const char* h = haystack.data();
    // Must stay below the length check above: the unsigned subtraction would wrap for a needle
    // longer than the text.
    size_t last = haystack.size() - m;
    for (size_t i = 0; i <= last; ++i) {
        unsigned char c = static_cast<unsigned char>(h[i]);
        if (c != first && c != first_upper)
            continue;
        size_t k = 1;
        while (k < m && ascii_lower(static_cast<unsigned char>(h[i + k])) ==
                            static_cast<unsigned char>(lower_needle[k]))
            ++k;
        if (k == m)
            return true;
    }
    return false;
}

bool term_matches(std::string_view name, std::string_view term, bool case_sensitive) {
    // Wildcards are handled before `case_sensitive` is looked at, so that flag has no effect on
    // them.
    if (term.find_first_of("*?") != std::string_view::npos)
        return wildcard_match(name, term);
    if (term.size() > name.size())
        return false;
    if (case_sensitive)
        return name.find(term) != std::string_view::npos;
    return contains_folded(name, to_lower_ascii(term));
}

bool name_matches(const ParsedQuery& query, std::string_view name) {
    for (const std::string& term : query.terms)
        if (!term_matches(name, term, query.case_sensitive))
            return false;
    for (const auto& re : query.regexes)
        if (!re2::RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), *re))
            return false;
    return true;
}

}  // namespace doz::search
