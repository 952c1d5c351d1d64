// The local API server against raw sockets and curl on loopback.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../support/api_exchange.hpp"
#include "api/http.hpp"
#include "api/routes.hpp"
#include "api/server.hpp"
#include "app/trust_status.hpp"
#include "doz/os/clock.hpp"
#include "dtest/ports.hpp"
#include "dtest/xsession.hpp"
#include "settings/config.hpp"
#include "settings/credentials.hpp"

namespace {

using namespace doz::dozada;
using apitest::body_of;
using apitest::status_of;
using apitest::talk;

// Compared byte for byte, so a change to the version or the key order in the server has to be made
// here too.
constexpr std::string_view kHealth = R"({"ok":true,"app":"doz-island","version":"0.1.2"})";

// Gives each test its own data folder, its own port and a running server. The token is read from
// the file the server made at its start, so request() identifies itself as a real client would.
class ApiServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = dtest::free_port();
        server_ = start_api_server(true, port_);
        // A fatal failure in SetUp makes the test framework skip the test body, so tests may use
        // server_ without checking it first.
        ASSERT_TRUE(server_.has_value());
        token_ = home_.read("dozada_api_token.txt");
    }

    // Content-Length is sent even for an empty body, as 0. The token is taken from token_ at each
    // call, so a test can put another value there to ask as somebody else.
    std::string request(std::string_view method, std::string_view path, std::string_view body = "",
                        bool with_token = true) {
        std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n", method, path);
        if (with_token)
            head += fmt::format("Authorization: Bearer {}\r\n", token_);
        head += fmt::format("Content-Length: {}\r\n\r\n", body.size());
        return talk(port_, head + std::string(body));
    }
    std::string push(std::string_view card) { return request("POST", "/v1/dozada/push", card); }

    // Takes what is queued, in order of arrival, without waiting. Events of a request whose reply
    // has been read are expected to be there already.
    std::vector<ApiEvent> drain_events() {
        std::vector<ApiEvent> out;
        while (auto e = server_->events.try_recv())
            out.push_back(std::move(*e.value));
        return out;
    }

    // Members are destroyed in reverse order, so server_ stops before the data folder it uses goes
    // away. Keep home_ declared ahead of server_.
    apitest::DataHome home_;
    uint16_t port_ = 0;
    std::optional<ApiServer> server_;
    std::string token_;
};

TEST_F(ApiServerTest, TokenIsMadeOnceAsPrivateHex) {
    // 64 hex digits stand for 32 bytes.
    ASSERT_EQ(token_.size(), 64u);
    EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((home_.data() / "dozada_api_token.txt").c_str(), &st), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(home_.read("dozada.log").find(fmt::format("api: listening on 127.0.0.1:{}", port_)),
              std::string::npos);
}

TEST_F(ApiServerTest, HealthReplyIsExactAndNeedsNoToken) {
    std::string expected = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: "
        "{}\r\nConnection: close\r\n\r\n{}",
        kHealth.size(), kHealth);
    EXPECT_EQ(talk(port_, "GET /v1/health HTTP/1.1\r\n\r\n"), expected);
    // An HTTP/1.0 request with bare line feeds gets the same bytes back, including the HTTP/1.1
    // status line.
    EXPECT_EQ(talk(port_, "GET /v1/health HTTP/1.0\n\n"), expected);
    // A wrong token does no harm here: the health route answers as if none had been sent.
    EXPECT_EQ(talk(port_, "GET /v1/health HTTP/1.1\r\nAuthorization: Bearer nope\r\n\r\n"),
              expected);
    auto curl = dtest::run_shell(fmt::format("curl -sS http://127.0.0.1:{}/v1/health", port_));
    EXPECT_EQ(curl.out, kHealth);
}

TEST_F(ApiServerTest, AuthorizationComesBeforeRouting) {
    struct Case {
        std::string head;
        int status;
        std::string message;
    };
    const std::string bearer = "Authorization: Bearer " + token_ + "\r\n";
    // The same unknown path gives 401 without the token and 404 with it, so a caller without a
    // token cannot find out which paths exist. The other rows show what is matched exactly: the
    // method's case, a trailing slash, the word Bearer and the whole token. The header's name may
    // be in any case and have spaces around its colon.
    const std::vector<Case> cases = {
        {"GET /nowhere HTTP/1.1\r\n\r\n", 401, "需要 Authorization: Bearer <token>"},
        {"GET /nowhere HTTP/1.1\r\n" + bearer + "\r\n", 404, "没有这个端点"},
        {"get /v1/dozada/active HTTP/1.1\r\n\r\n", 401, "需要 Authorization: Bearer <token>"},
        {"get /v1/dozada/active HTTP/1.1\r\n" + bearer + "\r\n", 404, "没有这个端点"},
        {"GET /v1/dozada/active/ HTTP/1.1\r\n" + bearer + "\r\n", 404, "没有这个端点"},
        {"GET /v1/dozada/active HTTP/1.1\r\nauthorization: bearer " + token_ + "\r\n\r\n", 401,
         "需要 Authorization: Bearer <token>"},
        {"GET /v1/dozada/active HTTP/1.1\r\nAuthorization: Bearer " + token_ + "x\r\n\r\n", 401,
         "需要 Authorization: Bearer <token>"},
        {"GET /v1/dozada/active HTTP/1.1\r\nAUTHORIZATION  :  Bearer " + token_ + "\r\n\r\n", 200,
         ""},
    };
    for (const Case& c : cases) {
        std::string reply = talk(port_, c.head);
        EXPECT_EQ(status_of(reply), c.status) << c.head;
        if (!c.message.empty()) {
            EXPECT_EQ(body_of(reply), json_error_body(c.message)) << c.head;
        }
    }
    // Fixes the escaping of quotes and the key order, which the exact body comparisons in these
    // tests depend on.
    EXPECT_EQ(json_error_body("x\"y"), R"({"error":"x\"y","ok":false})");
}

TEST_F(ApiServerTest, HeadAndBodyLimits) {
    struct Case {
        std::string request;
        int status;
        std::string message;  // empty: only the status is checked
    };
    const std::string bearer = "Authorization: Bearer " + token_ + "\r\n";
    // A head of exactly `size` bytes including its final blank line.
    auto head_of_size = [&](size_t size) {
        // The start is 32 bytes and the closing "\r\n\r\n" is 4, so a head of 8192 bytes gets 8156
        // letters of padding. The size must be at least 36, or the unsigned subtraction wraps.
        std::string start = "GET /v1/health HTTP/1.1\r\nX-Pad: ";
        return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
    };
    // Exactly the largest body allowed. It passes the size check and then fails as JSON, which is
    // why its row expects 400 and not 413.
    const std::string big(65536, ' ');
    // Several rows carry no token and still get 413 or 400, so the head is judged before
    // authorization. The 65537 row sends no body at all: the declared length is enough to refuse
    // it. The twenty nines do not fit in 64 bits and count as "not a number", while "+5" is
    // accepted, and its 5-byte body gets as far as the JSON parser.
    const std::vector<Case> cases = {
        {head_of_size(8192), 200, ""},
        {head_of_size(8193), 431, "头部超过 8 KB"},
        {"POST /v1/dozada/push HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413, "body 超过 64 KB"},
        {"POST /v1/dozada/push HTTP/1.1\r\n" + bearer + "Content-Length: 65536\r\n\r\n" + big, 400,
         ""},
        {"POST /v1/dozada/push HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", 400,
         "不支持 chunked 编码，请用 Content-Length"},
        {"POST /v1/dozada/push HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400,
         "Content-Length 不是数字"},
        {"POST /v1/dozada/push HTTP/1.1\r\nContent-Length: 5 5\r\n\r\n", 400,
         "Content-Length 不是数字"},
        {"POST /v1/dozada/push HTTP/1.1\r\nContent-Length:\r\n\r\n", 400,
         "Content-Length 不是数字"},
        {"POST /v1/dozada/push HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400,
         "Content-Length 不是数字"},
        {"GET /v1/health HTTP/2\r\n\r\n", 400, "请求行不是 HTTP/1.x"},
        {"GET /v1/health\r\n\r\n", 400, "请求行不是 HTTP/1.x"},
        {"POST /v1/dozada/push HTTP/1.1\r\n" + bearer + "Content-Length: +5\r\n\r\n[\"a\"]", 400,
         "JSON 解析失败：invalid length 1, expected struct PushCard with 7 elements at line 1 "
         "column 5"},
    };
    for (const Case& c : cases) {
        std::string reply = talk(port_, c.request);
        // Cut to 80 characters, so that a failure does not print a request of 64 KB.
        EXPECT_EQ(status_of(reply), c.status) << c.request.substr(0, 80);
        if (!c.message.empty()) {
            EXPECT_EQ(body_of(reply), json_error_body(c.message)) << c.request.substr(0, 80);
        }
    }
    // Closing early: before the head ends, and before the body is complete.
    EXPECT_EQ(body_of(talk(port_, "GET /v1/health HTTP/1.1\r\n", true)),
              json_error_body("连接在头部读完前关闭"));
    // Only 3 of the 10 promised bytes arrive before the sending side ends.
    EXPECT_EQ(body_of(talk(port_, "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", true)),
              json_error_body("body 短于 Content-Length"));
}

TEST_F(ApiServerTest, PushListAndDeleteKeepTheCardList) {
    // The clock is read before and after the push, because the server stamps the card somewhere in
    // between and the second may change meanwhile.
    uint64_t before = doz::os::unix_secs_or_zero();
    std::string reply = push(R"({"id":"job-1","title":"构建","progress":1,"created_at":5})");
    ASSERT_EQ(status_of(reply), 200) << reply;
    std::string body = body_of(reply);
    uint64_t after = doz::os::unix_secs_or_zero();
    // expires_at is the last field, so the number starts after the last colon, and stoull stops at
    // the closing brace.
    uint64_t expires = std::stoull(body.substr(body.rfind(':') + 1));
    EXPECT_TRUE(body.starts_with(R"({"ok":true,"id":"job-1","expires_at":)")) << body;
    // No ttl_secs was sent, so the default of 12 applies. The created_at of 5 in the request is
    // ignored; if it were used, the card would have expired at 17.
    EXPECT_GE(expires, before + 12);
    EXPECT_LE(expires, after + 12);

    // A second push of the same id replaces the first, at the front.
    // Each card's time is its own push's: the two may fall in different seconds.
    reply = push(R"({"id":"other","title":"x","ttl_secs":100000})");
    ASSERT_EQ(status_of(reply), 200) << reply;
    body = body_of(reply);
    // The requested 100000 seconds are cut to 3600, so taking 3600 from the expiry gives back the
    // server's creation time.
    const uint64_t other_created = std::stoull(body.substr(body.rfind(':') + 1)) - 3600;
    // A ttl_secs of 0 is treated like a missing one and becomes 12, which the next lines subtract
    // again.
    reply = push(R"({"id":"job-1","title":"again","ttl_secs":0,"progress":1})");
    body = body_of(reply);
    uint64_t created = std::stoull(body.substr(body.rfind(':') + 1)) - 12;
    std::string listing = body_of(request("GET", "/v1/dozada/active"));
    // The text is compared whole: the keys are in alphabetical order, the progress sent as 1 comes
    // back as 1.0, and missing fields are listed as null or an empty string.
    EXPECT_EQ(listing,
              fmt::format(R"({{"cards":[{{"action":null,"body":"","created_at":{},"id":"job-1",)"
                          R"("progress":1.0,"title":"again","ttl_secs":12}},{{"action":null,)"
                          R"("body":"","created_at":{},"id":"other","progress":null,"title":"x",)"
                          R"("ttl_secs":3600}}],"ok":true}})",
                          created, other_created))
        << listing;

    auto events = drain_events();
    // The push that replaced job-1 sends an event of its own, so three pushes give three events
    // although only two cards are listed.
    ASSERT_EQ(events.size(), 3u);
    const auto& last = std::get<ApiPush>(events[2]).card;
    EXPECT_EQ(last.id, "job-1");
    // The event carries the values the server settled on, not those of the request, so the
    // receiver and the listing agree on when a card expires.
    EXPECT_EQ(last.created_at, created);
    EXPECT_EQ(last.ttl_secs, 12u);

    // Deleting is idempotent for the caller: an id that was never pushed gets the same kind of
    // reply, and both deletes send an event.
    EXPECT_EQ(body_of(request("DELETE", "/v1/dozada/push/job-1")), R"({"ok":true,"id":"job-1"})");
    EXPECT_EQ(body_of(request("DELETE", "/v1/dozada/push/never-was")),
              R"({"ok":true,"id":"never-was"})");
    events = drain_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<ApiRemove>(events[0]).id, "job-1");
    EXPECT_EQ(body_of(request("GET", "/v1/dozada/active")).find("job-1"), std::string::npos);

    const std::string id_message = "id 需为 1–64 位字母/数字/点/下划线/连字符";
    EXPECT_EQ(body_of(request("DELETE", "/v1/dozada/push/")), json_error_body(id_message));
    // 65 letters are one more than an id may have.
    EXPECT_EQ(body_of(request("DELETE", "/v1/dozada/push/" + std::string(65, 'a'))),
              json_error_body(id_message));
    // The same id rule and message apply to a push, here because of the space.
    EXPECT_EQ(body_of(push(R"({"id":"a b","title":"x"})")), json_error_body(id_message));
    // The text is 10 bytes long, and the parser reports the missing field at its closing brace,
    // column 10.
    EXPECT_EQ(body_of(push(R"({"id":"a"})")),
              json_error_body("JSON 解析失败：missing field `title` at line 1 column 10"));
}

TEST_F(ApiServerTest, ListKeepsTheSixteenNewest) {
    // Seventeen pushes, c0 to c16, are one more than the list holds, so the oldest, c0, has to go.
    for (int i = 0; i < 17; ++i)
        ASSERT_EQ(status_of(push(fmt::format(R"({{"id":"c{}","title":"t"}})", i))), 200);
    std::string listing = body_of(request("GET", "/v1/dozada/active"));
    EXPECT_EQ(listing.find(R"("id":"c0")"), std::string::npos);
    // The closing quote in the pattern keeps c1 from matching c10 to c16. The newest card stands
    // nearest the front.
    EXPECT_LT(listing.find(R"("id":"c16")"), listing.find(R"("id":"c1")"));
    // The server's threads use the same list, so it is read under its mutex even in a test.
    std::lock_guard lock(server_->shared->cards_mu);
    EXPECT_EQ(server_->shared->cards.size(), 16u);
}

TEST_F(ApiServerTest, ExpiredCardsAreNotListed) {
    PushCard old;
    old.id = "old";
    old.created_at = 100;
    // Created at 100 with 10 seconds to live, the card is still listed at 109 and gone at 110: the
    // expiry second itself no longer counts.
    old.ttl_secs = 10;
    PushCard forever = old;
    forever.id = "forever";
    // Adding 10 to this value wraps a 64-bit number round to 8, which would look long expired. The
    // card must stay listed, so the expiry check has to cope with the overflow.
    forever.created_at = UINT64_MAX - 1;
    auto live = active_cards({old, forever}, 110);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].id, "forever");
    EXPECT_EQ(active_cards({old}, 109).size(), 1u);

    // Both cards named "old" go in one call and the version rises once, from 7 to 8. A call that
    // finds nothing returns false and leaves the version alone, so the version changes only when
    // the list does.
    std::vector<PushCard> app_cards = {old, forever, old};
    uint64_t version = 7;
    EXPECT_TRUE(remove_push_card(app_cards, version, "old"));
    EXPECT_EQ(version, 8u);
    EXPECT_FALSE(remove_push_card(app_cards, version, "old"));
    EXPECT_EQ(version, 8u);
    EXPECT_EQ(app_cards.size(), 1u);
}

// The listing keeps each card's text: a card pushed again under its id with other fields,
// or one that expired, must not be listed from an old text.
TEST(CardListingTest, BodyFollowsTheCardsAsTheyAreNow) {
    // Builds the listing afresh from the cards, as the measure for the object that keeps texts
    // between calls.
    auto expected = [](const std::vector<PushCard>& cards, uint64_t now) {
        return fmt::format(R"({{"cards":{},"ok":true}})", cards_to_json(active_cards(cards, now)));
    };
    PushCard a;
    a.id = "a";
    a.title = "first";
    a.created_at = 100;
    a.ttl_secs = 10;
    // Card a expires at 110 and card b at 160, so between 105 and 110 only a drops out.
    PushCard b = a;
    b.id = "b";
    b.ttl_secs = 60;
    CardListing listing;
    std::vector<PushCard> cards = {a, b};
    EXPECT_EQ(listing.body(cards, 105), expected(cards, 105));
    // The id and created_at stay the same here, so a kept text found by those two alone would
    // still say "first".
    cards[0].title = "second";  // pushed again in the same second
    EXPECT_EQ(listing.body(cards, 105), expected(cards, 105));
    EXPECT_EQ(listing.body(cards, 110), expected(cards, 110));  // a has expired
    // With no cards left the listing is an empty array, even though texts of earlier cards may
    // still be kept.
    EXPECT_EQ(listing.body({}, 110), R"({"cards":[],"ok":true})");
    // Each round changes only the body of b, so each needs a new text while a's stays valid.
    for (int i = 0; i < 40; ++i) {  // more texts than it keeps
        cards[1].body = std::to_string(i);
        ASSERT_EQ(listing.body(cards, 105), expected(cards, 105)) << i;
    }
}

TEST_F(ApiServerTest, SeventeenthIdleConnectionGets503) {
    std::vector<doz::os::TcpStream> idle;
    // Each connection stays open without sending a byte, so the sixteen together use up the limit.
    for (int i = 0; i < 16; ++i)
        idle.push_back(*doz::os::TcpStream::connect_loopback(port_));
    // Sends nothing either. A client that does send a request may be made to wait for a free
    // thread instead, so only a silent one shows the refusal.
    std::string reply = talk(port_, "");
    EXPECT_EQ(status_of(reply), 503);
    // This body has "ok" first, unlike json_error_body, so it is spelled out here.
    EXPECT_EQ(body_of(reply), R"({"ok":false,"error":"too many connections"})");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 503 Service Unavailable\r\n"));
    idle.clear();  // each thread ends with "connection closed before the head"
    // The slots come free only as the server notices the closed connections, so the health request
    // is repeated up to 100 times with 20 ms in between.
    for (int i = 0; i < 100 && status_of(talk(port_, "GET /v1/health HTTP/1.1\r\n\r\n")) != 200;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(status_of(talk(port_, "GET /v1/health HTTP/1.1\r\n\r\n")), 200);
}

// Sixteen clients that reconnect as soon as they have their reply stay within the limit,
// even when the old connection's thread has not quite ended yet.
TEST_F(ApiServerTest, SixteenBusyClientsAreNeverRefused) {
    // Atomic because all sixteen client threads count in them. Any status other than 200 counts as
    // refused, so a lost reply fails the test too.
    std::atomic<int> refused{0}, served{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                int status = status_of(talk(port_, "GET /v1/health HTTP/1.1\r\n\r\n"));
                (status == 200 ? served : refused)++;
            }
        });
    }
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(refused.load(), 0);
    // 16 clients with 25 requests each make 400, which shows that no client stopped early.
    EXPECT_EQ(served.load(), 16 * 25);
}

// A FIFO put in place of the token file is refused at once, like any unreadable token:
// requests are answered 401 instead of hanging in open() and holding every slot.
TEST_F(ApiServerTest, FifoTokenFileNeitherBlocksNorStarvesTheApi) {
    auto token_file = dozada_api_token_path();
    std::filesystem::remove(token_file);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here.
    ASSERT_EQ(::mkfifo(token_file.c_str(), 0600), 0);
    // One element for each client; a thread writes only its own, so no lock is needed, and the
    // join makes the values visible here.
    std::vector<int> statuses(16, 0);
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c)
        clients.emplace_back([&, c] {
            // `c` is captured by value because the loop goes on changing it while the threads run.
            statuses[c] = status_of(talk(port_, "GET /v1/dozada/active HTTP/1.1\r\n\r\n"));
        });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(statuses, std::vector<int>(16, 401));
    int health = 0;
    // Up to 60 tries, 100 ms apart, give the server about 6 s to free its slots.
    for (int i = 0; i < 60 && health != 200; ++i) {
        health = status_of(talk(port_, "GET /v1/health HTTP/1.1\r\n\r\n"));
        if (health != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(health, 200);
    // This request carries the token that was right at the start. It is refused now, so the server
    // goes by the file at the time of the request and not by a copy in memory.
    EXPECT_EQ(status_of(request("GET", "/v1/dozada/active")), 401) << "a FIFO is no token";
}

// A token file that another user put in the data folder opens nothing: the server makes
// its own token in its place, and the other user's token is refused.
TEST_F(ApiServerTest, TokenFileOfAnotherUserIsReplacedNotUsed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the token file to another user needs root";
    // Sends the messages about files of other owners to the log, where the test looks for one
    // below.
    install_trust_sink();
    // The server has to be down while the file is swapped, since it is the next start that
    // replaces an unusable token.
    server_.reset();
    const auto token_file = dozada_api_token_path();
    const std::string theirs = "attacker-token";
    std::filesystem::remove(token_file);
    { std::ofstream(token_file, std::ios::binary) << theirs; }
    // Only the owner changes. The content would be acceptable as a token, so the refusal rests on
    // ownership alone.
    ASSERT_EQ(::chown(token_file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(read_api_token(), std::nullopt);

    server_ = start_api_server(true, port_);
    ASSERT_TRUE(server_.has_value());
    struct stat st {};
    ASSERT_EQ(::stat(token_file.c_str(), &st), 0);
    // The file now belongs to the user running the server, so it was replaced and not merely
    // rewritten under the old owner.
    EXPECT_EQ(st.st_uid, ::geteuid());
    const std::string ours = home_.read("dozada_api_token.txt");
    EXPECT_EQ(ours.size(), 64u);
    EXPECT_NE(home_.read("dozada.log")
                  .find(token_file.string() + " belongs to another user (uid 65534); not used"),
              std::string::npos);

    // request() reads token_ at each call, so this sends the other user's token to the new server,
    // and the next assignment sends the right one.
    token_ = theirs;
    EXPECT_EQ(status_of(request("GET", "/v1/dozada/active")), 401);
    token_ = ours;
    EXPECT_EQ(status_of(request("GET", "/v1/dozada/active")), 200);
    // The sink was installed for the process, so it is taken out again before other tests run.
    doz::os::set_trust_sink({});
}

TEST_F(ApiServerTest, SilentClientTimesOut) {
    // The blank line is missing and the sending side stays open, so only the server's read
    // time-out can end the wait.
    std::string reply = talk(port_, "GET /v1/health HTTP/1.1\r\n");
    EXPECT_EQ(status_of(reply), 400);
    EXPECT_TRUE(body_of(reply).starts_with(R"({"error":"读取失败：)")) << reply;
    // The system's error text is passed on, which sets a time-out apart from a client that closed
    // early.
    EXPECT_NE(body_of(reply).find("os error"), std::string::npos) << reply;
}

TEST_F(ApiServerTest, ShutdownAnswers503AndFreesThePort) {
    // A request whose head is read while the island lets go of its API. A connection the
    // server has not reached yet is closed unanswered, which is fine; so on a loaded
    // machine the head gets more time before the next try.
    std::string card = R"({"id":"late","title":"t"})";
    std::string reply;
    // Each round waits longer between sending the head and dropping the server; the loop ends with
    // the first round that gets a reply.
    for (int wait_ms : {50, 200, 800, 3000}) {
        // An earlier round has dropped the server. The new one finds the token file still usable
        // and keeps it, so token_ stays right.
        if (!server_) {
            server_ = start_api_server(true, port_);
            ASSERT_TRUE(server_.has_value());
        }
        auto slow = doz::os::TcpStream::connect_loopback(port_);
        ASSERT_TRUE(slow.has_value());
        // The head announces the card's length but the card is held back, so the handler is
        // waiting for the body when the server goes away.
        ASSERT_TRUE(
            slow->write_all(fmt::format("POST /v1/dozada/push HTTP/1.1\r\nAuthorization: "
                                        "Bearer {}\r\nContent-Length: {}\r\n\r\n",
                                        token_, card.size())));
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        // The order matters: the handle is dropped first and the card sent after it, so the
        // request becomes complete only once the server is shutting down.
        server_.reset();
        (void)slow->write_all(card);
        reply.clear();
        char buf[1024];
        while (auto n = slow->read(buf)) {
            if (*n == 0)
                break;
            reply.append(buf, *n);
        }
        // An empty reply means that the connection was closed before the server got to it, so this
        // round shows nothing.
        if (!reply.empty())
            break;
    }
    EXPECT_EQ(status_of(reply), 503);
    EXPECT_EQ(body_of(reply), json_error_body("vad正在退出"));

    // The same port binds again, with an empty card list.
    server_ = start_api_server(true, port_);
    ASSERT_TRUE(server_.has_value());
    EXPECT_EQ(body_of(request("GET", "/v1/dozada/active")), R"({"cards":[],"ok":true})");
}

// The server's threads of this process, by the name the kernel keeps (15 bytes).
int api_threads() {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name.starts_with("doz-island-api");
    }
    return n;
}

// Whether the server has answered or closed this connection of ours.
bool answered(const doz::os::TcpStream& conn) {
    pollfd p{static_cast<int>(conn.native_handle()), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// A busy server runs on few threads; clients that hold theirs without a word make it start
// more, so each of the sixteen is served while the others are still held.
TEST_F(ApiServerTest, SilentClientsDoNotHoldBackTheOthers) {
    // Fifteen silent clients leave just one place within the limit of sixteen for the health
    // request.
    std::vector<doz::os::TcpStream> silent;
    for (int i = 0; i < 15; ++i)
        silent.push_back(*doz::os::TcpStream::connect_loopback(port_));
    EXPECT_EQ(status_of(talk(port_, "GET /v1/health HTTP/1.1\r\n\r\n")), 200);
    int held = 0;
    // Counted after the health reply: had the server waited for silent clients to time out first,
    // some of them would have been answered by now.
    for (const auto& conn : silent)
        held += !answered(conn);
    EXPECT_EQ(held, 15) << "a silent client was answered before the health request";
}

// Forty clients that trickle their requests a byte at a time, and connect again as soon as
// they are cut off or refused, hold every thread. A prompt health check waits for the next
// thread to come free (each trickler is cut off 5 s after its accept) instead of being
// refused, while a silent client is still refused.
TEST_F(ApiServerTest, TricklingClientsDoNotShutOutAHealthCheck) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> tricklers;
    // The head is 100 bytes, and at about 200 ms a byte it would take 20 s, far beyond the 5 s a
    // connection is given, so no trickler gets to finish its request.
    const std::string head =
        "GET /v1/health HTTP/1.1\r\nX-Pad: " + std::string(64, 'a') + "\r\n\r\n";
    for (int i = 0; i < 40; ++i)
        tricklers.emplace_back([&] {
            while (!stop) {
                auto conn = doz::os::TcpStream::connect_loopback(port_);
                // Checked before each byte and again in the short sleeps, so a client that was cut
                // off reconnects within about 20 ms and keeps up the pressure.
                for (size_t k = 0; conn && k < head.size() && !stop && !answered(*conn); ++k) {
                    if (!conn->write_all(head.substr(k, 1)))
                        break;
                    for (int slice = 0; slice < 10 && !stop && !answered(*conn); ++slice)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
        });
    // Every thread is held once a silent client is refused.
    EXPECT_TRUE(
        dtest::wait_until([&] { return status_of(talk(port_, "")) == 503; }, dtest::kWaitMs));
    // Twice, so that one lucky moment between two tricklers is less likely to pass for a rule.
    for (int i = 0; i < 2; ++i) {
        const std::string reply = talk(port_, "GET /v1/health HTTP/1.1\r\n\r\n");
        EXPECT_EQ(status_of(reply), 200) << i << ": " << reply;
    }
    // Must come before the joins, since the tricklers reconnect for as long as it is false.
    stop = true;
    for (auto& t : tricklers)
        t.join();
}

// Connection threads wait in accept on the listener or park; dropping the handle must wake
// every one of them, and the accept thread, so that none is left behind.
TEST_F(ApiServerTest, DroppingTheHandleEndsEveryIdleThread) {
    {
        // The inner scope closes all sixteen connections at its end, so that the threads are idle
        // and not busy with a client when the handle goes.
        std::vector<doz::os::TcpStream> silent;
        for (int i = 0; i < 16; ++i)
            silent.push_back(*doz::os::TcpStream::connect_loopback(port_));
        // Sixteen connection threads and the accept thread make 17, so the full set exists before
        // its end is tested.
        ASSERT_TRUE(dtest::wait_until([] { return api_threads() == 17; }, dtest::kWaitMs))
            << api_threads();
    }
    // Back from the closed connections, each thread is in accept or parked.
    ASSERT_TRUE(dtest::wait_until(
        [&] { return status_of(talk(port_, "GET /v1/health HTTP/1.1\r\n\r\n")) == 200; },
        dtest::kWaitMs));
    server_.reset();
    // Polled with a time limit, so a thread that was not woken shows up as a failed check with the
    // number left, not as a hang.
    EXPECT_TRUE(dtest::wait_until([] { return api_threads() == 0; }, dtest::kWaitMs))
        << api_threads() << " threads left";
}

TEST(ApiTokenTest, UsableTokensStayAndOthersAreReplaced) {
    struct Case {
        std::string file;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"  my-own-token\r\n", true},   {"", false},         {" \n\t ", false},
        {std::string(257, 'k'), false}, {"\xff\xfe", false},
    };
    for (const Case& c : cases) {
        apitest::DataHome home;
        home.write("dozada_api_token.txt", c.file);
        uint16_t port = dtest::free_port();
        auto server = start_api_server(true, port);
        ASSERT_TRUE(server.has_value());
        std::string now = home.read("dozada_api_token.txt");
        if (c.kept) {
            // Compared with the blanks included: a usable file is not rewritten, not even tidied.
            EXPECT_EQ(now, c.file);
            std::string reply = talk(
                port,
                "GET /v1/dozada/active HTTP/1.1\r\nAuthorization: Bearer my-own-token\r\n\r\n");
            EXPECT_EQ(status_of(reply), 200);
        } else {
            EXPECT_EQ(now.size(), 64u) << c.file;
        }
    }
}

TEST(ApiTokenTest, DisabledApiStartsNothing) {
    apitest::DataHome home;
    // With the API off, the call returns nothing and leaves neither a token nor a log behind.
    EXPECT_FALSE(start_api_server(false, dtest::free_port()).has_value());
    EXPECT_FALSE(std::filesystem::exists(home.data() / "dozada_api_token.txt"));
    EXPECT_FALSE(std::filesystem::exists(home.data() / "dozada.log"));
}

TEST(ApiBindTest, TakenPortIsLoggedAndRefused) {
    apitest::DataHome home;
    // Holds a port of the kernel's choice for the whole test, so the server's bind is bound to
    // fail.
    auto holder = doz::os::TcpListener::bind_loopback(0, 1);
    ASSERT_TRUE(holder.has_value());
    EXPECT_FALSE(start_api_server(true, holder->port()).has_value());
    // Error 98 is Linux's EADDRINUSE. The log line names the port and the reason, and the caller
    // just gets an empty result.
    EXPECT_NE(home.read("dozada.log")
                  .find(fmt::format("api: bind 127.0.0.1:{} failed (bind: Address already in use "
                                    "(os error 98)); API disabled",
                                    holder->port())),
              std::string::npos)
        << home.read("dozada.log");
}

TEST(ApiRequestDeadlineTest, TricklingClientIsCutOff) {
    auto listener = doz::os::TcpListener::bind_loopback(0, 1);
    ASSERT_TRUE(listener.has_value());
    auto client = doz::os::TcpStream::connect_loopback(listener->port());
    ASSERT_TRUE(client.has_value());
    auto conn = listener->accept();
    ASSERT_TRUE(conn.has_value());
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        // A letter every 30 ms keeps each single read short, and without a line end the head never
        // finishes, so only the overall 300 ms limit can stop the reading.
        while (!done.load() && client->write_all("a"))
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
    });
    auto req = read_api_request(*conn, std::chrono::milliseconds(300));
    // `conn` is still open here, so the writes would go on succeeding; the flag has to be set
    // before the join.
    done = true;
    trickle.join();
    ASSERT_FALSE(req.has_value());
    EXPECT_EQ(req.error().status, 400);
    EXPECT_NE(req.error().body.find("读取失败："), std::string::npos) << req.error().body;
}

// A request that arrives in pieces, each read on its own: the blank line that ends the
// head and the head limit are found across reads.
TEST(ApiRequestPiecesTest, HeadEndAndLimitAcrossReads) {
    struct Case {
        // An empty piece stands for the client ending its sending side.
        std::vector<std::string> pieces;
        int status;  // 0: read; the path and the body are checked
        std::string path;
        std::string body;
    };
    const std::string pad = "GET /p HTTP/1.1\r\nX-Pad: ";
    // The first 24 bytes and the 4 at the end are taken off, so 8164 letters bring the head to
    // exactly 8192 bytes, and the next one is a byte longer.
    const std::string head_8192 = pad + std::string(8192 - pad.size() - 4, 'a') + "\r\n\r\n";
    const std::string head_8193 = pad + std::string(8193 - pad.size() - 4, 'a') + "\r\n\r\n";
    // The cuts fall inside the blank line, between CR and LF or between its two line ends. In the
    // /d row the second piece completes a line that held a stray CR, so the head must not end
    // there but at the third piece. Both long heads are cut at 8190, still under the limit, so it
    // takes the second read to tell 8192 from 8193.
    const std::vector<Case> cases = {
        {{"GET /a HTTP/1.1\r\n\r", "\n"}, 0, "/a", ""},
        {{"GET /b HTTP/1.1\r", "\n\r\n"}, 0, "/b", ""},
        {{"GET /c HTTP/1.0\n", "\n"}, 0, "/c", ""},
        {{"GET /d HTTP/1.1\r\nX: \r", "\r\n", "\r\n"}, 0, "/d", ""},
        {{"POST /e HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", "c"}, 0, "/e", "abc"},
        {{head_8192.substr(0, 8190), head_8192.substr(8190)}, 0, "/p", ""},
        {{head_8193.substr(0, 8190), head_8193.substr(8190)}, 431, "", ""},
        {{"GET /f HTTP/1.1\r\n", ""}, 400, "", ""},
    };
    for (const Case& c : cases) {
        auto listener = doz::os::TcpListener::bind_loopback(0, 1);
        ASSERT_TRUE(listener.has_value());
        auto client = doz::os::TcpStream::connect_loopback(listener->port());
        ASSERT_TRUE(client.has_value());
        auto server = listener->accept();
        ASSERT_TRUE(server.has_value());
        // Reads on another thread, because the pieces have to be sent while the reader is waiting
        // for them.
        auto read = std::async(std::launch::async, [&] { return read_api_request(*server); });
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            if (c.pieces[i].empty()) {
                client->shutdown_write();
                continue;
            }
            ASSERT_TRUE(client->write_all(c.pieces[i]));
            // The next piece goes once the server has taken this one in.
            int fd = static_cast<int>(server->native_handle());
            // FIONREAD gives the number of bytes not yet read. Without waiting for zero, the
            // kernel could join two pieces, and the reader would get them in a single read.
            ASSERT_TRUE(dtest::wait_until(
                [&] {
                    int queued = -1;
                    return ::ioctl(fd, FIONREAD, &queued) == 0 && queued == 0;
                },
                dtest::kWaitMs));
        }
        // Waits for the reader to finish, whether it has a request or an error.
        auto req = read.get();
        if (c.status == 0) {
            ASSERT_TRUE(req.has_value()) << c.pieces[0].substr(0, 40) << " " << req.error().body;
            EXPECT_EQ(req->path, c.path);
            EXPECT_EQ(req->body, c.body);
        } else {
            ASSERT_FALSE(req.has_value()) << c.pieces[0].substr(0, 40);
            EXPECT_EQ(req.error().status, c.status);
        }
    }
}

}  // namespace
