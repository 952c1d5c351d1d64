// Fuzzes the pushed-card reader: any text gives a card or an error, and a card reads back
// from its listing form unchanged (a progress that is not finite is listed as null).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "records/push_card.hpp"

namespace {

void require(bool ok, const char* what, std::string_view text) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_push_card: %s\n%.*s\n", what, int(text.size()), text.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto card = doz::dozada::parse_push_card(text);
    if (!card)
        return 0;
    std::string listed = doz::dozada::push_card_listing_json(*card);
    auto again = doz::dozada::parse_push_card(listed);
    require(bool(again), "the listing does not read", listed);
    doz::dozada::PushCard expected = *card;
    if (expected.progress && !std::isfinite(*expected.progress))
        expected.progress.reset();
    require(*again == expected, "the listing reads as another card", listed);
    return 0;
}
