#pragma once
// The one pattern a content run compiles from the parsed query: the regex terms as
// alternatives, or else the first plain term as a literal. The other terms are
// enforced line by line (ContentSink).
//
// Pure; any thread.

#include <string>

#include "query/parse.hpp"

namespace doz::search {

std::string content_pattern(const ParsedQuery& query);

// The backslash escape of the content pattern's literal form.
std::string escape_content_literal(std::string_view term);

}  // namespace doz::search
