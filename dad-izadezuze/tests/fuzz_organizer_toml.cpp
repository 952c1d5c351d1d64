// Fuzzes the organizer.toml reader: any text gives a record or an error, a record reads
// back from its written form unchanged, and normalising keeps that and is idempotent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "dad/config.hpp"

namespace {

void require(bool ok, const char* what, std::string_view text) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_organizer_toml: %s\n%.*s\n", what, int(text.size()), text.data());
    std::abort();
}

// Writes `c` and reads it back; the copy must equal `c`.
void round_trip(const dad::OrganizerConfig& c) {
    auto written = c.to_toml();
    require(bool(written), "a read record does not write", "");
    auto again = dad::OrganizerConfig::parse(*written);
    require(bool(again), "the written form does not read", *written);
    require(*again == c, "the written form reads as another record", *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto c = dad::OrganizerConfig::parse(text);
    if (!c)
        return 0;
    round_trip(*c);
    c->normalize();
    round_trip(*c);
    for (const auto& cat : c->categories)
        for (const std::string& e : cat.exts)
            require(!e.empty() && e.front() != '.', "an extension left empty or dotted", text);
    // Normalising again changes nothing.
    dad::OrganizerConfig once = *c;
    dad::OrganizerConfig twice = *c;
    twice.normalize();
    require(twice == once, "normalize is not idempotent", text);
    return 0;
}
