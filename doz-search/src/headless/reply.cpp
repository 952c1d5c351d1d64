/*
 * Builds the hits of a headless search from their paths, writes the reply as JSON by hand and
 * reads it back through the strict record reader. The writer's keys must stay in step with the
 * names the two read_json overloads ask for. Reading a reply does not restore it whole, as the
 * query, the partial flag and the elapsed time are written but not read.
 */
#include "headless/reply.hpp"

#include "doz/json_strict.hpp"

namespace doz::search {

namespace {

void put_string(std::string& out, std::string_view text) {
    // A command-line query may hold any bytes; json_string keeps the reply valid UTF-8.
    out += json_string(text);
}

// Writes null for an absent value, so an unknown size stays distinct from a size of 0.
void put_opt(std::string& out, const std::optional<uint64_t>& v) {
    if (v)
        out += std::to_string(*v);
    else
        out += "null";
}

}  // namespace

// Found by argument lookup from the record reader.
JsonStatus read_json(const JsonValue& v, FileHit& hit) {
    if (v.kind() != JsonValue::Kind::object)
        return std::unexpected(json_invalid_type(v, "struct FileHit"));
    JsonRecord r(v, "struct FileHit");
    r.required("path", hit.path)
        .required("name", hit.name)
        .required("dir", hit.dir)
        .field("size", hit.size, std::nullopt)
        .field("mtime", hit.mtime, std::nullopt);
    return r.finish();
}

JsonStatus read_json(const JsonValue& v, Reply& reply) {
    if (v.kind() != JsonValue::Kind::object)
        return std::unexpected(json_invalid_type(v, "struct Reply"));
    JsonRecord r(v, "struct Reply");
    r.required("hits", reply.hits).field("index_age_secs", reply.index_age_secs, 0);
    return r.finish();
}

FileHit file_hit_for(std::string path, std::optional<uint64_t> size,
                     std::optional<uint64_t> mtime) {
    FileHit hit;
    // "/a/b.txt" gives name "b.txt" and dir "/a"; "/b" gives "b" and an empty dir.
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        hit.name = path;
    } else {
        hit.name = path.substr(slash + 1);
        hit.dir = path.substr(0, slash);
    }
    // Moved only now, since name and dir are copied out of `path` above.
    hit.path = std::move(path);
    hit.size = size;
    hit.mtime = mtime;
    return hit;
}

std::string write_reply_json(const Reply& reply) {
    std::string out;
    // An estimate to spare regrowth, 1728 bytes for ten hits; longer paths still fit as the string
    // grows.
    out.reserve(128 + reply.hits.size() * 160);
    out += "{\"query\":";
    put_string(out, reply.query);
    out += ",\"partial\":";
    out += reply.partial ? "true" : "false";
    out += ",\"elapsed_ms\":" + std::to_string(reply.elapsed_ms);
    out += ",\"index_age_secs\":" + std::to_string(reply.index_age_secs);
    out += ",\"hits\":[";
    for (size_t i = 0; i < reply.hits.size(); ++i) {
        const FileHit& h = reply.hits[i];
        if (i)
            out.push_back(',');
        out += "{\"path\":";
        put_string(out, h.path);
        out += ",\"name\":";
        put_string(out, h.name);
        out += ",\"dir\":";
        put_string(out, h.dir);
        out += ",\"size\":";
        put_opt(out, h.size);
        out += ",\"mtime\":";
        put_opt(out, h.mtime);
        out.push_back('}');
    }
    out += "]}\n";
    return out;
}

Result<Reply> read_reply_json(std::string_view text) {
    return parse_json_as<Reply>(text);
}

}  // namespace doz::search
