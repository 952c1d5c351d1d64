#include "content/content_pattern.hpp"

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

}  // namespace doz::search
