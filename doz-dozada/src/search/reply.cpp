/*
 * Reads the search program's JSON reply into Reply and FileHit. Each overload of read_json first
 * runs check_object and then lets JsonRecord pick out the fields, and parse_reply starts the chain
 * for the whole text.
 */
#include "search/reply.hpp"

#include <set>

namespace doz::dozada {
namespace {

// Every repeated key counts, also one the reader would skip.
JsonStatus check_object(const JsonValue& v, std::string_view expected) {
    // Needed because JsonRecord also accepts a positional array, which this reply format does not
    // allow.
    if (v.kind() != JsonValue::Kind::object)
        return std::unexpected(json_invalid_type(v, expected));
    // The views point into the keys of `v`, which outlives the set.
    std::set<std::string_view> keys;
    for (const auto& m : v.members())
        if (!keys.insert(m.key).second)
            return std::unexpected(json_duplicate_field(m.key, m.key_pos));
    return {};
}

}  // namespace

JsonStatus read_json(const JsonValue& v, FileHit& out) {
    if (auto st = check_object(v, "struct FileHit"); !st)
        return st;
    return JsonRecord(v, "struct FileHit")
        .required("path", out.path)
        .required("name", out.name)
        .required("dir", out.dir)
        .field("size", out.size, std::nullopt)
        .field("mtime", out.mtime, std::nullopt)
        .finish();
}

JsonStatus read_json(const JsonValue& v, Reply& out) {
    // Checks the outer object only; each hit is checked by its own overload.
    if (auto st = check_object(v, "struct Reply"); !st)
        return st;
    return JsonRecord(v, "struct Reply")
        .field("index_age_secs", out.index_age_secs, 0)
        .required("hits", out.hits)
        .finish();
}

Result<Reply> parse_reply(std::string_view text) {
    return parse_json_as<Reply>(text);
}

}  // namespace doz::dozada
