/*
 * Escapes text byte by byte in two forms, one for error messages and one for JSON and TOML
 * strings. Bytes from 0x80 up are copied as they are, so multi-byte UTF-8 sequences stay whole.
 */
#include "escape.hpp"

#include <fmt/format.h>

namespace doz {

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        // With a signed char, bytes above 0x7F would be negative and pass the c < 0x20 test below.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else {
            out.push_back(ch);
        }
    }
    out += '"';
    return out;
}

void append_escaped(std::string& out, std::string_view text, ControlEscape style) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (style == ControlEscape::json && c < 0x20)
                    out += fmt::format("\\u{:04x}", c);
                else if (style == ControlEscape::toml && (c < 0x20 || c == 0x7F))
                    out += fmt::format("\\u{:04X}", c);
                else
                    out.push_back(ch);
        }
    }
}

}  // namespace doz
