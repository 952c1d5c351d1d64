// Fuzzes the dozada.toml reader: any text gives a record or an error, a record reads back
// from its written form unchanged, and sanitising keeps that and is idempotent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "settings/config.hpp"

namespace {
using doz::dozada::DozadaConfig;

void require(bool ok, const char* what, std::string_view text) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_dozada_toml: %s\n%.*s\n", what, int(text.size()), text.data());
    std::abort();
}

// A NaN float never equals itself; such records are compared by their written form.
bool same(const DozadaConfig& a, const DozadaConfig& b) {
    if (a == b)
        return true;
    auto ta = doz::dozada::serialize_dozada_config(a);
    auto tb = doz::dozada::serialize_dozada_config(b);
    return ta && tb && *ta == *tb && ta->find("nan") != std::string::npos;
}

void round_trip(const DozadaConfig& c) {
    auto written = doz::dozada::serialize_dozada_config(c);
    require(bool(written), "a read record does not write", "");
    auto again = doz::dozada::parse_dozada_config(*written);
    require(bool(again), "the written form does not read", *written);
    require(same(*again, c), "the written form reads as another record", *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto c = doz::dozada::parse_dozada_config(text);
    if (!c)
        return 0;
    round_trip(*c);
    c->sanitize();
    round_trip(*c);
    DozadaConfig twice = *c;
    twice.sanitize();
    require(same(twice, *c), "sanitize is not idempotent", text);
    return 0;
}
