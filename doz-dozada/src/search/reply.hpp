#pragma once
// The island's reader of the search program's headless reply: one JSON object whose
// `hits` (required) and `index_age_secs` (absent: 0) are taken; in each hit `path`,
// `name` and `dir` (required strings) and `size` and `mtime` (unsigned, null or absent).
// Other keys are skipped whatever their value; a key given twice in one object, a value
// of the wrong type, or anything but white space after the object rejects the reply.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doz/json_strict.hpp"

namespace doz::dozada {

struct FileHit {
    std::string path;
    std::string name;
    std::string dir;
    std::optional<uint64_t> size;
    std::optional<uint64_t> mtime;  // seconds since 1970-01-01 UTC
    friend bool operator==(const FileHit&, const FileHit&) = default;
};

struct Reply {
    std::vector<FileHit> hits;  // in the order received
    uint64_t index_age_secs = 0;
    friend bool operator==(const Reply&, const Reply&) = default;
};

JsonStatus read_json(const JsonValue& v, FileHit& out);
JsonStatus read_json(const JsonValue& v, Reply& out);

// Parses the reply text; the error is the JSON reader's description of the fault.
Result<Reply> parse_reply(std::string_view text);

}  // namespace doz::dozada
