#pragma once
// The one pattern a content run compiles from the parsed query: the regex terms as
// alternatives, or else the first plain term as a literal. The other terms are
// enforced line by line (ContentSink).
//
// Pure; any thread.

#include <string>
#include <vector>

#include "query/parse.hpp"

namespace doz::search {

std::string content_pattern(const ParsedQuery& query);

// The backslash escape of the content pattern's literal form.
std::string escape_content_literal(std::string_view term);

// The longest run of common CJK ideographs (U+4E00 to U+9FA5) in the terms, as UTF-8;
// empty when they hold none. Each of those characters has exactly one GB18030 form,
// so a file whose GB18030 text holds a term holds the run's GB18030 bytes.
std::string gb18030_probe_text(const std::vector<std::string>& terms);

}  // namespace doz::search
