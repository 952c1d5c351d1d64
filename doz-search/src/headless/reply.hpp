#pragma once
// The Reply and FileHit JSON of the headless search: the compact writer and the strict
// reader that the island uses.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doz/error.hpp"

namespace doz::search {

struct FileHit {
    std::string path;
    std::string name;
    std::string dir;
    std::optional<uint64_t> size;
    std::optional<uint64_t> mtime;
    friend bool operator==(const FileHit&, const FileHit&) = default;
};

struct Reply {
    std::string query;
    bool partial = false;
    uint64_t elapsed_ms = 0;
    uint64_t index_age_secs = 0;
    std::vector<FileHit> hits;
    friend bool operator==(const Reply&, const Reply&) = default;
};

// A FileHit for a path: name after the last '/', dir before it ("" when the path has
// no '/' or only a leading one).
FileHit file_hit_for(std::string path, std::optional<uint64_t> size, std::optional<uint64_t> mtime);

// One compact JSON object followed by "\n".
std::string write_reply_json(const Reply& reply);

// The island's reading: hits (required) and index_age_secs (absent = 0); other keys
// skipped; a duplicate key, a wrong type or a signed/fractional number rejects the
// whole reply. The returned Reply has only hits and index_age_secs filled in.
Result<Reply> read_reply_json(std::string_view text);

}  // namespace doz::search
