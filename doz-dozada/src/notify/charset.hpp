#pragma once
// Decoding bytes by a charset label as web browsers do: the label rules of the WHATWG
// Encoding Standard, UTF-8 for labels it does not list, a byte-order mark overriding
// the label, U+FFFD for invalid sequences.
//
// Threads: pure; any thread.

#include <string>
#include <string_view>

namespace doz::dozada {

// The Standard's name of the encoding a label stands for ("GBK" for "gb2312"); "" when
// the label is not listed.
std::string_view encoding_for_label(std::string_view label);

// `bytes` decoded as the encoding of `label`, as UTF-8 text.
std::string decode_with_label(std::string_view label, std::string_view bytes);

}  // namespace doz::dozada
