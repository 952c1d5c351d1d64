#pragma once
// Whole files of text for tests to lay out and read back.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace dtest {

// Writes `text` to `p`, making its folders.
inline void write_text(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(text.data(), std::streamsize(text.size()));
}

// The bytes of `p`; empty when it is missing.
inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace dtest
