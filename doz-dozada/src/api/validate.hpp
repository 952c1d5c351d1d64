#pragma once
// Checks of a pushed card before the island accepts it.
//
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "records/push_card.hpp"

namespace doz::dozada {

// True for 1 to 64 bytes, each an ASCII letter or digit, ".", "_" or "-".
bool is_card_id(std::string_view id);

// The first problem of `card` as the message for the client, or nullopt when it is
// accepted. Clamps `ttl_secs` to 1..3600 (0 becomes 12) on the way.
std::optional<std::string> validate_push_card(PushCard& card);

// An http:// or https:// link with something after the scheme and no control characters.
bool is_http_url(std::string_view text);

}  // namespace doz::dozada
