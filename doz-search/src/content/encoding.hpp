#pragma once
// Text encodings of the content search: the labels of the encoding standard that name
// an encoding this searcher can decode, and the choice made from the `encoding` setting.
//
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace doz::search {

enum class TextEncoding { utf8, utf16le, utf16be, gb18030 };

// The encoding a label names (ASCII case and surrounding white space ignored, as the
// standard matches labels); none for unknown labels and encodings not decoded here.
std::optional<TextEncoding> encoding_for_label(std::string_view label);

struct EncodingChoice {
    std::optional<std::string> first_pass_label;  // "gb18030", "utf-8" or none
    bool auto_encoding = false;                   // the setting is exactly "auto"
};

// The setting text compared exactly: "gb18030", "utf8", "auto"; anything else is none.
EncodingChoice choose_encoding(std::string_view setting);

}  // namespace doz::search
