/*
 * Turns a parsed query into the pattern text the content workers compile, and picks the text their
 * GB18030 probe is encoded from. Regex terms win over plain ones, and a query with neither gives
 * an empty pattern.
 */
#include "content/content_pattern.hpp"

#include "doz/utf8.hpp"

namespace doz::search {

std::string escape_content_literal(std::string_view term) {
    static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$#&-~";
    std::string out;
    out.reserve(term.size() * 2);
    for (char c : term) {
        if (kSpecial.find(c) != std::string_view::npos) {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

std::string content_pattern(const ParsedQuery& query) {
    if (!query.regexes.empty()) {
        std::string out;
        for (size_t i = 0; i < query.regexes.size(); ++i) {
            if (i > 0) {
                out.push_back('|');
            }
            // Each term keeps its own group, so "a|b" and "c" give "(?:a|b)|(?:c)".
            out.append("(?:");
            out.append(query.regexes[i]->pattern());
            out.push_back(')');
        }
        return out;
    }
    if (!query.terms.empty()) {
        return escape_content_literal(query.terms.front());
    }
    return {};
}

std::string gb18030_probe_text(const std::vector<std::string>& terms) {
    std::string_view best;
    for (const std::string& term : terms) {
        size_t run_start = 0;
        size_t pos = 0;
        while (pos < term.size()) {
            DecodedChar c = decode_utf8_at(term, pos);
            bool ideograph = c.valid && c.code_point >= 0x4E00 && c.code_point <= 0x9FA5;
            // Offsets are bytes: in "ab中文c" the run starts at 2 and grows to 6 bytes, then "c"
            // moves the start to 9. An invalid byte also ends a run, and of equally long runs the
            // first stays.
            if (!ideograph) {
                run_start = pos + c.length;
            } else if (pos + c.length - run_start > best.size()) {
                best = std::string_view(term).substr(run_start, pos + c.length - run_start);
            }
            pos += c.length;
        }
    }
    return std::string(best);
}

}  // namespace doz::search
