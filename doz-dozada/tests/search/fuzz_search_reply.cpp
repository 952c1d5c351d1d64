// Fuzzes the quick search's reader of the search program's reply: any text gives a reply
// or an error, and a reply written back as JSON reads the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "search/reply.hpp"

namespace {

doz::JsonValue to_json(const doz::dozada::Reply& reply) {
    doz::JsonValue hits = doz::JsonValue::array();
    for (const auto& h : reply.hits) {
        doz::JsonValue hit = doz::JsonValue::object();
        hit.add("path", h.path);
        hit.add("name", h.name);
        hit.add("dir", h.dir);
        hit.add("size", doz::JsonValue::optional(h.size));
        hit.add("mtime", doz::JsonValue::optional(h.mtime));
        hits.push(std::move(hit));
    }
    doz::JsonValue obj = doz::JsonValue::object();
    obj.add("index_age_secs", reply.index_age_secs);
    obj.add("hits", std::move(hits));
    return obj;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto reply = doz::dozada::parse_reply(text);
    if (!reply)
        return 0;
    std::string written = doz::write_json_compact(to_json(*reply));
    auto again = doz::dozada::parse_reply(written);
    if (!again || *again != *reply) {
        std::fprintf(stderr, "fuzz_search_reply: the written form reads differently\n%s\n",
                     written.c_str());
        std::abort();
    }
    return 0;
}
