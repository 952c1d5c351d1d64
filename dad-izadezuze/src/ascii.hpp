#pragma once
// ASCII-only case mapping: the organizer lowers only A to Z in keys, extensions and
// patterns; every other byte stays.

#include <string>
#include <string_view>

namespace dad {

inline char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

inline void ascii_lower_in_place(std::string& s) {
    for (char& c : s)
        c = ascii_lower(c);
}

inline std::string ascii_lower_copy(std::string_view s) {
    std::string out(s);
    ascii_lower_in_place(out);
    return out;
}

}  // namespace dad
