#pragma once
// The worker channels the tick drains, and the rules of what their messages change.
// DozadaApp::drain_worker_channels (app/drains.cpp) takes, without waiting, in this
// order: API events and the card expiry, media, library counts, the organizer outcome,
// the application index, the quick search, the inbox listeners, the dispatch outcome.
//
// Threads: the GUI thread only; the card expiry takes the API list's lock.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/push_card.hpp"

namespace doz::dozada {

inline constexpr size_t kMaxPushCards = 16;
// How long a new card's pulse lasts.
inline constexpr std::chrono::milliseconds kPulseLifetime{12000};

// Puts `card` at the front, replacing every card with its id and keeping at most 16.
// True when no card had that id before.
bool push_card_front(std::vector<PushCard>& cards, PushCard card);
// A card is gone once created_at + ttl_secs (saturating) is not after `unix_secs`.
bool card_expired(const PushCard& card, uint64_t unix_secs);
// Removes the expired cards, keeping the order; true when any went.
bool remove_expired_cards(std::vector<PushCard>& cards, uint64_t unix_secs);

// The inbox keys and titles of the three signal kinds.
std::string flash_key(std::string_view source_key, uint64_t unix_secs);
std::string toast_title(std::string_view title, bool as_qq, std::string_view app_name);
std::string mail_title(std::string_view subject);

// The dispatch result line: "已推送：{}" with the channels joined by "、", or "推送失败：{}".
std::string dispatch_result_text(bool delivered, const std::vector<std::string>& channels,
                                 std::string_view error);

}  // namespace doz::dozada
