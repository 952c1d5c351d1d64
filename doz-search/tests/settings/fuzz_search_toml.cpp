// Fuzzes the search.toml reader: any text gives a record or an error, a record reads back
// from its written form unchanged, and normalising keeps that and is idempotent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "settings/search_config.hpp"

namespace {
using doz::search::SearchConfig;

void require(bool ok, const char* what, std::string_view text) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_search_toml: %s\n%.*s\n", what, int(text.size()), text.data());
    std::abort();
}

// A NaN float never equals itself; such records are compared by their written form.
bool same(const SearchConfig& a, const SearchConfig& b) {
    if (a == b)
        return true;
    std::string ta = doz::search::serialize_search_config(a);
    return ta == doz::search::serialize_search_config(b) && ta.find("nan") != std::string::npos;
}

void round_trip(const SearchConfig& c) {
    std::string written = doz::search::serialize_search_config(c);
    auto again = doz::search::parse_search_config(written);
    require(bool(again), "the written form does not read", written);
    require(same(*again, c), "the written form reads as another record", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto c = doz::search::parse_search_config(text);
    if (!c)
        return 0;
    round_trip(*c);
    doz::search::normalize_search_config(*c);
    round_trip(*c);
    SearchConfig twice = *c;
    doz::search::normalize_search_config(twice);
    require(same(twice, *c), "normalising is not idempotent", text);
    return 0;
}
