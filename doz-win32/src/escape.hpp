// Backslash escaping shared by the JSON and TOML readers and writers.
#pragma once

#include <string>
#include <string_view>

namespace doz {

// A string quoted for an error message: quotes, backslashes and controls escaped.
std::string debug_quoted(std::string_view s);

// How a basic string writes the controls that have no short escape.
enum class ControlEscape {
    json,  // \u001f, DEL left as it is
    toml,  // \u001F, DEL escaped too
};

// Appends the basic-string escaping of `text` (already valid UTF-8), without quotes.
void append_escaped(std::string& out, std::string_view text, ControlEscape style);

}  // namespace doz
