#pragma once
// The local API server: a listener on 127.0.0.1, up to 16 threads "doz-island-api-conn"
// that each accept and serve one connection at a time (one request per connection), and
// the thread "doz-island-api" that adds connection threads when connections wait and
// refuses connections while all 16 are reading a request.
// Accepted and removed cards reach the island as ApiEvent messages; the server's own card
// list answers the listing route.
//
// Threads: start_api_server and the handle belong to the island's GUI thread (or a test);
// ApiShared is shared with the server's threads under its two locks, never held together.
// Dropping the handle sets the stop flag and wakes every server thread waiting for a
// connection, which then ends; a thread serving a request finishes it first. Nobody
// waits for them.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/card_listing.hpp"
#include "doz/channel.hpp"
#include "records/push_card.hpp"

namespace doz::dozada {

inline constexpr size_t kMaxApiCards = 16;
inline constexpr uint32_t kMaxApiConnections = 16;

struct ApiPush {
    PushCard card;  // validated: ttl_secs 1..3600, created_at the server's time
};
struct ApiRemove {
    std::string id;
};
using ApiEvent = std::variant<ApiPush, ApiRemove>;

struct TokenCache {
    std::optional<int64_t> token_mtime;  // the token file's modification time at the read
    std::optional<std::string> token;
};

struct ApiShared {
    // Takes the token file's path in the data folder as it is now.
    explicit ApiShared(Sender<ApiEvent> tx);

    Sender<ApiEvent> events_tx;
    // Found once: finding the data folder makes sure it exists, which is not a request's
    // work.
    std::filesystem::path token_path;
    std::mutex cards_mu;
    std::vector<PushCard> cards;  // guarded by cards_mu: newest first, one per id, at most 16
    CardListing listing;          // guarded by cards_mu
    std::mutex token_mu;
    TokenCache token_cache;  // guarded by token_mu; the token file is read under it
};

class ApiServer {
  public:
    // `wake` (may be empty) runs once the stop flag is set, to wake the server's threads.
    ApiServer(Receiver<ApiEvent> events, std::shared_ptr<ApiShared> shared,
              std::shared_ptr<std::atomic<bool>> stop, uint16_t port,
              std::function<void()> wake = {})
        : events(std::move(events)),
          shared(std::move(shared)),
          stop(std::move(stop)),
          port(port),
          wake_(std::move(wake)) {}
    ApiServer(ApiServer&&) noexcept = default;
    ApiServer& operator=(ApiServer&&) noexcept;
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;
    ~ApiServer() { shutdown(); }

    Receiver<ApiEvent> events;
    std::shared_ptr<ApiShared> shared;
    std::shared_ptr<std::atomic<bool>> stop;
    uint16_t port = 0;

  private:
    void shutdown();
    std::function<void()> wake_;
};

// Ensures the token, binds 127.0.0.1:`port` (20 attempts 50 ms apart) and starts the
// accept thread and the first connection thread. nullopt when disabled or when it cannot
// start (the reason is logged).
std::optional<ApiServer> start_api_server(bool enabled, uint16_t port);

}  // namespace doz::dozada
