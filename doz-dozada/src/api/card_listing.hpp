#pragma once
// The body of the listing route, from the listing texts of the cards kept beside them: a
// card's text is made once, not on every request, and the lock over the list is held
// only to join the texts.
//
// Threads: whoever holds the lock over the card list it is given (ApiShared::cards_mu).

#include <cstdint>
#include <string>
#include <vector>

#include "records/push_card.hpp"

namespace doz::dozada {

class CardListing {
  public:
    // {"cards":[...],"ok":true} with the cards of `cards` still live at `now`, in list
    // order; the same text as cards_to_json of active_cards.
    std::string body(const std::vector<PushCard>& cards, uint64_t now);

  private:
    struct Made {
        PushCard card;
        std::string json;
    };
    const std::string& json_of(const PushCard& card);
    // Once this many texts are kept (cards pushed again or gone), all are dropped and
    // made again as needed.
    static constexpr size_t kKeep = 32;
    std::vector<Made> made_;
};

}  // namespace doz::dozada
