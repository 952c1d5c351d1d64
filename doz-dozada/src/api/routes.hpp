#pragma once
// Serving one API connection: read, authorize, route, reply. And the card-list helpers
// that the routes and the island share.
//
// Threads: handle_api_connection runs on a connection thread; the list helpers work on
// whatever list they are given (the caller holds its lock).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.hpp"
#include "api/server.hpp"
#include "doz/os/socket.hpp"

namespace doz::dozada {

// Serves the one request of `conn` and closes it. `before_reply` (may be empty) runs once
// the reply is ready, just before it is written.
void handle_api_connection(os::TcpStream conn, ApiShared& shared,
                           const std::function<void()>& before_reply = {});

// The reply to a request that was read completely.
ApiResponse route_api_request(const HttpRequest& req, ApiShared& shared);

// Whether the card is still live at `now`.
bool card_is_live(const PushCard& card, uint64_t now);
// Copies of the cards still live at `now`, in list order.
std::vector<PushCard> active_cards(const std::vector<PushCard>& cards, uint64_t now);
// A JSON array of the cards' listing form.
std::string cards_to_json(const std::vector<PushCard>& cards);
// Removes every card with this id, keeping the order of the others.
void remove_api_card(std::vector<PushCard>& cards, std::string_view id);
// The same for the island's own list: true (and `version` + 1) when any was removed.
bool remove_push_card(std::vector<PushCard>& cards, uint64_t& version, std::string_view id);

}  // namespace doz::dozada
