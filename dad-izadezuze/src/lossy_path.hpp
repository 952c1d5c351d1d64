#pragma once
// A path as text for messages and checks: bytes that are not UTF-8 become U+FFFD.

#include <filesystem>
#include <string>

#include "doz/utf8.hpp"

namespace dad {

inline std::string lossy(const std::filesystem::path& p) {
    return doz::decode_utf8_lossy(p.native());
}

}  // namespace dad
