/*
 * Turns encoding names into decoder choices in two independent steps: one maps a user setting to a
 * label or an automatic flag, the other resolves a label to a TextEncoding through a fixed table.
 */
#include "content/encoding.hpp"

#include <array>
#include <utility>

namespace doz::search {

namespace {

// A label must be written here in lower case and without outer spaces, since the lookup normalises
// only its input; a row with a capital would never match.
struct LabelRow {
    std::string_view label;
    TextEncoding encoding;
};

// The labels of the standard for the encodings decoded here. The gbk labels share the
// gb18030 decoder, as the standard's gbk decoder is the gb18030 one.
constexpr std::array kLabels = {
    LabelRow{"unicode-1-1-utf-8", TextEncoding::utf8},
    LabelRow{"unicode11utf8", TextEncoding::utf8},
    LabelRow{"unicode20utf8", TextEncoding::utf8},
    LabelRow{"utf-8", TextEncoding::utf8},
    LabelRow{"utf8", TextEncoding::utf8},
    LabelRow{"x-unicode20utf8", TextEncoding::utf8},
    LabelRow{"gb18030", TextEncoding::gb18030},
    LabelRow{"chinese", TextEncoding::gb18030},
    LabelRow{"csgb2312", TextEncoding::gb18030},
    LabelRow{"csiso58gb231280", TextEncoding::gb18030},
    LabelRow{"gb2312", TextEncoding::gb18030},
    LabelRow{"gb_2312", TextEncoding::gb18030},
    LabelRow{"gb_2312-80", TextEncoding::gb18030},
    LabelRow{"gbk", TextEncoding::gb18030},
    LabelRow{"iso-ir-58", TextEncoding::gb18030},
    LabelRow{"x-gbk", TextEncoding::gb18030},
    LabelRow{"unicodefffe", TextEncoding::utf16be},
    LabelRow{"utf-16be", TextEncoding::utf16be},
    LabelRow{"csunicode", TextEncoding::utf16le},
    LabelRow{"iso-10646-ucs-2", TextEncoding::utf16le},
    LabelRow{"ucs-2", TextEncoding::utf16le},
    LabelRow{"unicode", TextEncoding::utf16le},
    LabelRow{"unicodefeff", TextEncoding::utf16le},
    LabelRow{"utf-16", TextEncoding::utf16le},
    LabelRow{"utf-16le", TextEncoding::utf16le},
};

// Vertical tab is not in the set, so a label with one at either end stays unknown.
bool is_label_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

// Trims, lowers, then looks for an exact match: " GBK\n" becomes "gbk" and gives gb18030. An empty
// or all-space label matches no row and gives nullopt.
std::optional<TextEncoding> encoding_for_label(std::string_view label) {
    while (!label.empty() && is_label_space(label.front())) {
        label.remove_prefix(1);
    }
    while (!label.empty() && is_label_space(label.back())) {
        label.remove_suffix(1);
    }
    std::string lower(label);
    // Only A to Z change, whatever the locale; other bytes must match as they are.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (const LabelRow& row : kLabels) {
        if (row.label == lower) {
            return row.encoding;
        }
    }
    return std::nullopt;
}

// Settings are compared exactly, so "UTF8" falls through to the last return: no label, and the
// flag false.
EncodingChoice choose_encoding(std::string_view setting) {
    if (setting == "gb18030") {
        return {"gb18030", false};
    }
    if (setting == "utf8") {
        return {"utf-8", false};
    }
    return {std::nullopt, setting == "auto"};
}

}  // namespace doz::search
