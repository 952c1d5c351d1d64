#pragma once
// ASCII case folding of one byte: A to Z lower, every other byte stays.

namespace doz::search {

inline unsigned char ascii_lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace doz::search
