/*
 * Turns one parsed request into one JSON reply and keeps the card list in step with the island. A
 * connection is read, checked against the token file, matched to an endpoint and answered, with
 * read errors taking the same way out as routed replies. Pushes and deletions edit the shared list
 * under cards_mu, release it, and then send the matching event over the channel. The token cache
 * has its own lock, and the two are not held together here.
 */
#include "api/routes.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "api/validate.hpp"
#include "doz/json_strict.hpp"
#include "doz/os/clock.hpp"
#include "doz/os/files.hpp"
#include "settings/config.hpp"
#include "settings/credentials.hpp"

namespace doz::dozada {
namespace {

constexpr std::string_view kHealthBody = R"({"ok":true,"app":"doz-island","version":"0.1.2"})";
constexpr std::string_view kDeletePrefix = "/v1/dozada/push/";

// Stops at the largest value instead of wrapping: with b = 10, an a of max - 5 is above max - 10
// and gives max. A wrapped sum would make a card with a huge ttl_secs expire at once.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

ApiResponse ok(std::string body) {
    return ApiResponse{200, "OK", std::move(body)};
}

// Whether `got` is "Bearer " and the token the token file holds now.
bool token_matches(ApiShared& shared, std::string_view got) {
    // Looked up on each call, so removing the token file ends access even while a token is cached.
    // The time is taken before the token is read: if the file is replaced in between, the new
    // token is stored under the old time and the next request reads it again.
    std::optional<int64_t> mtime = os::modified_ms(shared.token_path);
    if (!mtime)
        return false;
    constexpr std::string_view kScheme = "Bearer ";
    std::lock_guard lock(shared.token_mu);
    TokenCache& cache = shared.token_cache;
    if (!cache.token || cache.token_mtime != mtime) {
        std::optional<std::string> token = read_api_token();
        if (!token)
            return false;
        cache.token = std::move(token);
        cache.token_mtime = mtime;
    }
    const std::string& token = *cache.token;
    // Equal lengths keep both comparisons below inside `got`: "Bearer " has 7 characters, so a
    // 64-character token needs exactly 71.
    if (got.size() != kScheme.size() + token.size())
        return false;
    // Constant time over the whole length.
    int differs = CRYPTO_memcmp(got.data(), kScheme.data(), kScheme.size());
    differs |= CRYPTO_memcmp(got.data() + kScheme.size(), token.data(), token.size());
    return differs == 0;
}

bool authorized(const HttpRequest& req, ApiShared& shared) {
    // The token is looked up either way: a missing header costs what a wrong one does.
    const std::string_view got = req.authorization ? *req.authorization : std::string_view();
    const bool matches = token_matches(shared, got);
    return matches && req.authorization;
}

ApiResponse list_cards(ApiShared& shared) {
    uint64_t now = os::unix_secs_or_zero();
    std::lock_guard lock(shared.cards_mu);
    return ok(shared.listing.body(shared.cards, now));
}

ApiResponse push_card(const HttpRequest& req, ApiShared& shared) {
    auto parsed = parse_push_card(req.body);
    if (!parsed)
        return error_response(400, fmt::format("JSON 解析失败：{}", parsed.error().text()));
    PushCard card = std::move(*parsed);
    if (auto problem = validate_push_card(card))
        return error_response(400, *problem);
    uint64_t now = os::unix_secs_or_zero();
    card.created_at = now;
    uint64_t expires_at = saturating_add(now, card.ttl_secs);
    {
        std::lock_guard lock(shared.cards_mu);
        remove_api_card(shared.cards, card.id);
        // Newest first. With the list full and a new id, this makes one card too many and the
        // resize drops the last one. The list gets a clone because the card itself moves into the
        // event.
        shared.cards.insert(shared.cards.begin(), card.clone());
        if (shared.cards.size() > kMaxApiCards)
            shared.cards.resize(kMaxApiCards);
    }
    // Copied before the move below, as the reply still needs it.
    std::string id = card.id;
    if (!shared.events_tx.send(ApiPush{std::move(card)}))
        return error_response(503, "vad正在退出");
    return ok(
        fmt::format("{{\"ok\":true,\"id\":{},\"expires_at\":{}}}", json_string(id), expires_at));
}

ApiResponse remove_card(const HttpRequest& req, ApiShared& shared) {
    // The router has checked the prefix, so substr cannot go out of range; a path ending at the
    // prefix gives an empty id.
    std::string id = req.path.substr(kDeletePrefix.size());
    if (!is_card_id(id))
        return error_response(400, "id 需为 1–64 位字母/数字/点/下划线/连字符");
    {
        std::lock_guard lock(shared.cards_mu);
        // An id that is not listed is no error: the event is still sent and the reply is the same.
        remove_api_card(shared.cards, id);
    }
    if (!shared.events_tx.send(ApiRemove{id}))
        return error_response(503, "vad正在退出");
    return ok(fmt::format("{{\"ok\":true,\"id\":{}}}", json_string(id)));
}

}  // namespace

// The end is exclusive: created at 1000 with a ttl of 60, a card is live at 1059 and gone at 1060.
bool card_is_live(const PushCard& card, uint64_t now) {
    return now < saturating_add(card.created_at, card.ttl_secs);
}

std::vector<PushCard> active_cards(const std::vector<PushCard>& cards, uint64_t now) {
    std::vector<PushCard> out;
    for (const PushCard& c : cards)
        if (card_is_live(c, now))
            out.push_back(c.clone());
    return out;
}

std::string cards_to_json(const std::vector<PushCard>& cards) {
    std::string out = "[";
    for (size_t i = 0; i < cards.size(); ++i) {
        if (i > 0)
            out += ',';
        out += push_card_listing_json(cards[i]);
    }
    out += ']';
    return out;
}

void remove_api_card(std::vector<PushCard>& cards, std::string_view id) {
    std::erase_if(cards, [&](const PushCard& c) { return c.id == id; });
}

bool remove_push_card(std::vector<PushCard>& cards, uint64_t& version, std::string_view id) {
    if (std::erase_if(cards, [&](const PushCard& c) { return c.id == id; }) == 0)
        return false;
    ++version;
    return true;
}

ApiResponse route_api_request(const HttpRequest& req, ApiShared& shared) {
    if (req.method == "GET" && req.path == "/v1/health")
        return ok(std::string(kHealthBody));
    // Comes before the other routes, so without the token an unknown path gives 401, not 404.
    if (!authorized(req, shared))
        return error_response(401, "需要 Authorization: Bearer <token>");
    if (req.method == "GET" && req.path == "/v1/dozada/active")
        return list_cards(shared);
    if (req.method == "POST" && req.path == "/v1/dozada/push")
        return push_card(req, shared);
    if (req.method == "DELETE" && req.path.starts_with(kDeletePrefix))
        return remove_card(req, shared);
    return error_response(404, "没有这个端点");
}

void handle_api_connection(os::TcpStream conn, ApiShared& shared,
                           const std::function<void()>& before_reply) {
    // The reader sets the read time-out itself before its first read.
    (void)conn.set_write_timeout(kApiIoTimeout);
    auto req = read_api_request(conn);
    // The reply has its own write time-out, whenever in the request's time it is ready.
    conn.clear_deadline();
    ApiResponse reply = req ? route_api_request(*req, shared) : std::move(req.error());
    // Runs for error replies too: the connection thread counts itself as closing here and
    // subtracts that after the return, so skipping it would unbalance the count.
    if (before_reply)
        before_reply();
    write_api_response(conn, reply.status, reply.reason, reply.body);
}

}  // namespace doz::dozada
