#include "api/card_listing.hpp"

#include <algorithm>

#include "api/routes.hpp"

namespace doz::dozada {

const std::string& CardListing::json_of(const PushCard& card) {
    // A card pushed again under its id may differ in any field: the whole card is the key.
    for (const Made& m : made_)
        if (m.card == card)
            return m.json;
    if (made_.size() >= kKeep)
        made_.clear();
    made_.push_back({card.clone(), push_card_listing_json(card)});
    return made_.back().json;
}

std::string CardListing::body(const std::vector<PushCard>& cards, uint64_t now) {
    std::string out;
    out.reserve(32 + 320 * cards.size());
    out += R"({"cards":[)";
    bool first = true;
    for (const PushCard& c : cards) {
        if (!card_is_live(c, now))
            continue;
        if (!first)
            out += ',';
        first = false;
        out += json_of(c);
    }
    out += R"(],"ok":true})";
    return out;
}

}  // namespace doz::dozada
