// The mail poller's parsing and its dialogue, against a scripted server for the
// behaviour a real server does not show.
#include <gtest/gtest.h>

#include "fake_imap.hpp"
#include "notify/charset.hpp"
#include "notify/mail.hpp"

namespace doz::dozada {
namespace {

using testing::fake_connector;
using testing::FakeImapServer;

// Checks the mail poller on two levels. The parsing helpers run on fixed strings, and whole poll
// cycles run against a FakeImapServer reached through a connector. A cycle test scripts the search
// result, headers, greeting or single replies first, calls imap_poll_cycle, then reads the
// returned items, the commands the server recorded and the MailPollState. That state carries the
// seen UIDs from one cycle to the next, so a test that needs a clean start makes a new one or
// assigns an empty one.
TEST(MailHeaders, EncodedWordsDecodeByTheirCharsetLabel) {
    // A malformed word must come back unchanged, not half decoded. In the good rows 5rWL is the
    // bytes E6 B5 8B, one UTF-8 character. The utf-16 row holds FF FE 3C 00: the mark FF FE
    // selects little-endian and is dropped, and 3C 00 is "<".
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"=?UTF-8?B?5rWL6K+V6YKu5Lu277ya5L2g5aW9?=", "测试邮件：你好"},
        {"=?GB2312?Q?=BB=E1=D2=E9=CD=A8=D6=AA?=", "会议通知"},
        {"=?gb2312?b?u+HS6c2o1qo=?=", "会议通知"},       // GBK labels use gb18030
        {"=?utf-8?q?a_b=3Dc?=", "a b=c"},                // underscore is a space
        {"=?no-such-label?Q?caf=C3=A9?=", "café"},       // unlisted label: UTF-8
        {"=?latin1?Q?caf=E9?=", "café"},                 // latin1 is windows-1252
        {"=?utf-8?Q?x=?=", "x="},                        // '=' in the last two: literal
        {"=?utf-8?Q?=ZZ?=", "=?utf-8?Q?=ZZ?="},          // bad hex: not a word
        {"=?utf-8?B?5rWL", "=?utf-8?B?5rWL"},            // never closed
        {"=?utf-8?X?abc?=", "=?utf-8?X?abc?="},          // unknown encoding letter
        {"=?utf-8?B?5rWL*?=", "=?utf-8?B?5rWL*?="},      // not base64
        {"=?utf-16?B?//48AA==?=", "<"},                  // byte-order mark wins
        {"=?utf-8?B?5rWL?= =?utf-8?B?6K+V?=", "测 试"},  // space between words stays
        {"Re: =?utf-8?B?5rWL?= plain", "Re: 测 plain"},
        {"=?utf-8?B?/w==?=", "\xEF\xBF\xBD"},  // invalid bytes: U+FFFD
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_encoded_words(c.in), c.out) << c.in;
    // Blanks and tabs around a label are ignored. An empty answer means the label has no encoding
    // here; the decoder then reads the bytes as UTF-8, as the no-such-label row shows.
    EXPECT_EQ(encoding_for_label(" GB_2312-80\t"), "GBK");
    EXPECT_EQ(encoding_for_label("utf-7"), "");
}

TEST(MailHeaders, Base64SkipsWhiteSpaceAndRefusesForeignCharacters) {
    EXPECT_EQ(base64_decode("aGVs\r\n bG8="), "hello");
    // Seven characters carry 42 bits, which is five whole bytes and two bits over, so missing
    // padding does not lose the last letter.
    EXPECT_EQ(base64_decode("aGVsbG8"), "hello");  // left-over bits dropped
    EXPECT_EQ(base64_decode(""), "");
    // Failure is an empty optional. It differs from the line above, where empty input decodes
    // successfully to an empty string.
    EXPECT_FALSE(base64_decode("aGVs!bG8="));
}

TEST(MailHeaders, FieldValuesFollowFoldingAndStopAtTheNextField) {
    std::string block =
        "Subject: Hello\r\n"
        "FROM: Zhang San\r\n"
        "\t<zhang@example.test>\r\n"
        "Date: Mon\r\n"
        " X-Subject: no\r\n";
    // The block spells the name FROM, so names match without regard to case. The line break and
    // tab of the fold come back as one space.
    EXPECT_EQ(header_value(block, "From"), "Zhang San <zhang@example.test>");
    EXPECT_EQ(header_value(block, "subject"), "Hello");
    EXPECT_EQ(header_value(block, "X-Subject"), std::nullopt);  // a continuation, not a field
    // A field holding only blanks is reported like a missing one, so callers have a single case to
    // handle.
    EXPECT_EQ(header_value("Subject:   \r\n", "Subject"), std::nullopt);
    EXPECT_EQ(header_value("To: a\r\n", "Subject"), std::nullopt);
}

TEST(MailProtocol, StatusLinesQuotingAndLiteralAnnouncements) {
    EXPECT_EQ(imap_status_text("a1 NO [AUTHENTICATIONFAILED] LOGIN failed "),
              "[AUTHENTICATIONFAILED] LOGIN failed");
    // With nothing after the status word the whole line is returned, which leaves the error
    // message something to show.
    EXPECT_EQ(imap_status_text("a1 BAD"), "a1 BAD");
    // Both the quote and the backslash inside the text gain a backslash; without that the quote
    // would end the string early.
    EXPECT_EQ(imap_quote(R"(p"w\x)"), R"("p\"w\\x")");
    // Only the word right after the tag decides, in either case. An OK further along a NO or BAD
    // line must not count, nor a longer word that begins with OK.
    struct Case {
        const char* line;
        bool ok;
    } tagged[] = {{"a1 OK done", true},    {"a1 ok", true},    {"a1 NO not OK here", false},
                  {"a1 BAD is OK", false}, {"a1 OKAY", false}, {"a1", false}};
    for (const auto& c : tagged)
        EXPECT_EQ(imap_tagged_ok(c.line), c.ok) << c.line;
    EXPECT_EQ(imap_literal_size("* 1 FETCH (BODY[] {123}"), 123u);
    // A plus sign before the digits is accepted, while an empty pair of braces or a stray letter
    // gives no size.
    EXPECT_EQ(imap_literal_size("x {+7}"), 7u);
    EXPECT_EQ(imap_literal_size("x {}"), std::nullopt);
    EXPECT_EQ(imap_literal_size("x {1a}"), std::nullopt);
    // The number does not fit in 64 bits. It has to give no size, because a wrapped value would
    // make the reader take the wrong number of bytes.
    EXPECT_EQ(imap_literal_size("x {99999999999999999999999}"), std::nullopt);
    EXPECT_EQ(imap_uid_of("* 3 FETCH (UID 42 BODY"), "42");
    // A UID is made of digits; anything else gives the empty string, which means none was found.
    EXPECT_EQ(imap_uid_of("* 3 FETCH (UID x"), "");
}

MailAccount account(std::string user = "alice", std::string password = "s3cret") {
    MailAccount a;
    a.host = "fake.test";
    a.user = std::move(user);
    a.password = std::move(password);
    // With the backlog skipped, a first cycle would record the UIDs and return nothing, so tests
    // that expect items need this off.
    a.skip_backlog = false;
    return a;
}

std::string header(const std::string& subject) {
    return "From: li@example.test\r\nSubject: " + subject + "\r\n\r\n";
}

TEST(MailPoll, RefusalsFailWithTheirStepTextEvenWhenTheyMentionOk) {
    struct Case {
        std::string verb;
        std::string reply;
        // The expected text is a prefix for the failed step followed by what imap_status_text
        // leaves of the reply.
        std::string error;
    } cases[] = {
        {"LOGIN", "NO LOGIN failed", "登录失败：LOGIN failed"},
        {"LOGIN", "NO [UNAVAILABLE] is OK later", "登录失败：[UNAVAILABLE] is OK later"},
        {"SELECT", "BAD it is OK", "无法打开收件箱：it is OK"},
        {"UID SEARCH", "NO search not OK", "搜索未读失败：search not OK"},
        {"UID FETCH", "NO fetch OK? no", "拉取邮件头失败：fetch OK? no"},
    };
    for (const auto& c : cases) {
        auto server = std::make_shared<FakeImapServer>();
        server->search = {"5"};
        server->headers["5"] = header("hi");
        // The lambda refers to c by reference; that holds because the server is used only within
        // this round of the loop.
        server->override_reply[c.verb] = [&](const std::string& tag) {
            return tag + " " + c.reply + "\r\n";
        };
        MailPollState state;
        auto r = imap_poll_cycle(state, account(), fake_connector(server));
        ASSERT_FALSE(r) << c.reply;
        EXPECT_EQ(r.error().text(), c.error);
        EXPECT_EQ(server->commands.back(), "LOGOUT");  // sent after every failed step
        EXPECT_TRUE(state.seen_uids.empty());          // nothing recorded: fetched again
    }
}

TEST(MailPoll, GreetingDecidesWhetherTheDialogueStarts) {
    auto server = std::make_shared<FakeImapServer>();
    // This greeting is accepted and LOGIN is still sent as the first command.
    server->greeting = "* PREAUTH welcome\r\n";
    MailPollState state;
    ASSERT_TRUE(imap_poll_cycle(state, account(), fake_connector(server)));
    EXPECT_EQ(server->commands.front(), R"(LOGIN "alice" "s3cret")");

    server = std::make_shared<FakeImapServer>();
    server->greeting = "* BYE go away\r\n";
    auto r = imap_poll_cycle(state, account(), fake_connector(server));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "服务器拒绝连接：* BYE go away");
    EXPECT_TRUE(server->commands.empty());  // no LOGOUT without a greeting

    server = std::make_shared<FakeImapServer>();
    // Here the server says nothing at all, and the cycle reports a closed connection instead of a
    // refusal.
    server->greeting = "";
    r = imap_poll_cycle(state, account(), fake_connector(server));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "连接被服务器关闭");
}

TEST(MailPoll, BlankAccountFailsWithoutConnecting) {
    auto server = std::make_shared<FakeImapServer>();
    // A user name of blanks counts as missing, just like an empty password.
    for (const auto& a : {account(" \t", "pw"), account("alice", "")}) {
        MailPollState state;
        auto r = imap_poll_cycle(state, a, fake_connector(server));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), doz::ErrorKind::invalid_input);
        EXPECT_EQ(r.error().text(), "未配置邮箱账号或授权码");
    }
    // The count stays at zero because the account is checked before the connector is used.
    EXPECT_EQ(server->connections, 0);
}

TEST(MailPoll, CredentialsWithLineBreaksOrEightBitBytesGoAsLiterals) {
    auto server = std::make_shared<FakeImapServer>();
    MailPollState state;
    // The user name has only a quote, which quoting can carry. The password has a line break and
    // non-ASCII bytes, which a quoted string cannot, so it travels as a literal.
    ASSERT_TRUE(imap_poll_cycle(state, account("bob\"x", "pa\r\nss 秘密"), fake_connector(server)));
    // The fake puts literal bytes inline; the quoted user keeps its escape.
    EXPECT_EQ(server->commands.front(), "LOGIN \"bob\\\"x\" pa\r\nss 秘密");

    // A server that refuses the literal ends the command with its tagged reply.
    struct Refusing final : ImapTransport {
        // The tags a1 and a2 are fixed, so this transport relies on LOGIN being the first command
        // and LOGOUT the second.
        std::string out = "* OK hi\r\n", in;
        Result<size_t> read(std::span<char> b) override {
            size_t n = std::min(b.size(), out.size());
            std::copy_n(out.data(), n, b.data());
            out.erase(0, n);
            return n;
        }
        Status write_all(std::string_view bytes) override {
            in += bytes;
            // A write ending this way announces a literal. The tagged NO arrives where the client
            // waits for a go-ahead, so the client must end the command there and not send the
            // literal.
            if (bytes.ends_with("}\r\n"))
                out += "a1 NO [CANNOT] no literals\r\n";
            if (bytes.starts_with("a2 LOGOUT"))
                out += "a2 OK bye\r\n";
            return {};
        }
    };
    ImapConnector refusing = [](const MailAccount&) -> doz::Result<std::unique_ptr<ImapTransport>> {
        return std::make_unique<Refusing>();
    };
    // The user name has non-ASCII letters, so it is already sent as a literal and is the first
    // thing refused.
    auto r = imap_poll_cycle(state, account("ünï", "pw"), refusing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "登录失败：[CANNOT] no literals");
}

TEST(MailPoll, UidsAreTakenFromEitherSideOfTheLiteral) {
    auto server = std::make_shared<FakeImapServer>();
    server->search = {"3", "4", "5"};
    server->override_reply["UID FETCH"] = [](const std::string& tag) {
        std::string h = header("=?utf-8?B?5rWL?=");
        // The tripled braces print one literal brace around the number, here {52}. The size must
        // match the header's bytes exactly, or the text after it, including UID 4, would be read
        // from the wrong place.
        return fmt::format(
                   "* 1 FETCH (UID 3 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {{{}}}\r\n{})\r\n",
                   h.size(), h) +
               fmt::format(
                   "* 2 FETCH (BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {{{}}}\r\n{} UID 4)\r\n",
                   h.size(), h) +
               fmt::format("* 3 FETCH (BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {{{}}}\r\n{})\r\n",
                           h.size(), h) +
               // Not asked for, or asked for and already answered.
               fmt::format("* 4 FETCH (UID 9 BODY[] {{{}}}\r\n{})\r\n", h.size(), h) +
               fmt::format("* 5 FETCH (UID 3 BODY[] {{{}}}\r\n{})\r\n", h.size(), h) + tag +
               " OK done\r\n";
    };
    MailPollState state;
    auto r = imap_poll_cycle(state, account(), fake_connector(server));
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 2u);  // an item without a UID is dropped, never keyed empty
    EXPECT_EQ((*r)[0].uid, "3");
    EXPECT_EQ((*r)[1].uid, "4");
    EXPECT_EQ((*r)[1].subject, "测");
    EXPECT_EQ((*r)[1].from, "li@example.test");
    // Three UIDs were asked for and three are recorded, although only two items came back.
    EXPECT_EQ(state.seen_uids.size(), 3u);
}

TEST(MailPoll, SearchKeepsDigitPiecesAndFetchesTheLastTwentyNewOnes) {
    auto server = std::make_shared<FakeImapServer>();
    server->search = {"3", "17", "x9", "42"};
    MailPollState state;
    ASSERT_TRUE(imap_poll_cycle(state, account(), fake_connector(server)));
    // Index 3 is the fetch, after LOGIN, SELECT and UID SEARCH. The piece x9 is dropped for its
    // letter, and PEEK keeps the server from marking the messages as read.
    EXPECT_EQ(server->commands[3],
              "UID FETCH 3,17,42 (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])");

    server = std::make_shared<FakeImapServer>();
    for (int i = 1; i <= 25; ++i)
        server->search.push_back(std::to_string(i));
    state = {};
    state.seen_uids = {"7", "8"};
    ASSERT_TRUE(imap_poll_cycle(state, account(), fake_connector(server)));
    // The last twenty are cut before seen ones are removed: 6 to 25 without 7 and 8 leaves
    // eighteen. Removing first would have asked for 4, 5 and 6 and then 9 to 25.
    std::string want = "UID FETCH ";
    for (int i = 6; i <= 25; ++i)
        if (i != 7 && i != 8)
            want += std::to_string(i) + (i < 25 ? "," : "");
    EXPECT_EQ(server->commands[3], want + " (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])");

    // Nothing new: no FETCH at all.
    server = std::make_shared<FakeImapServer>();
    server->search = {"9"};
    state = {};
    state.seen_uids = {"9"};
    ASSERT_TRUE(imap_poll_cycle(state, account(), fake_connector(server)));
    EXPECT_EQ(server->commands,
              (std::vector<std::string>{R"(LOGIN "alice" "s3cret")", R"(SELECT "INBOX")",
                                        "UID SEARCH UNSEEN", "LOGOUT"}));
}

TEST(MailPoll, BacklogIsOnlyRecordedInTheFirstCycle) {
    auto server = std::make_shared<FakeImapServer>();
    server->search = {"1"};
    server->headers["1"] = header("old");
    MailAccount a = account();
    a.skip_backlog = true;
    MailPollState state;
    auto r = imap_poll_cycle(state, a, fake_connector(server));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_TRUE(state.seen_uids.contains("1"));
    // Left true, this flag would make the second cycle record UID 2 as backlog too, and the new
    // message would not be returned.
    state.first_poll = false;  // what the loop does after its wait
    server->search = {"1", "2"};
    server->headers["2"] = header("new");
    r = imap_poll_cycle(state, a, fake_connector(server));
    ASSERT_TRUE(r);
    // UID 1 is still in the search result but was recorded by the first cycle, so only UID 2 comes
    // back.
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].subject, "new");
}

TEST(MailPoll, OversizedLinesAndLiteralsFailTheCycle) {
    auto server = std::make_shared<FakeImapServer>();
    server->endless_after_greeting = true;
    MailPollState state;
    auto r = imap_poll_cycle(state, account(), fake_connector(server));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("读取失败：")) << r.error().text();

    server = std::make_shared<FakeImapServer>();
    server->search = {"1"};
    server->override_reply["UID FETCH"] = [](const std::string&) {
        // The announced size is 2^20 + 1 bytes, and neither the bytes nor a tagged reply follow.
        return std::string("* 1 FETCH (UID 1 BODY[] {1048577}\r\n");
    };
    r = imap_poll_cycle(state, account(), fake_connector(server));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("读取邮件头失败：")) << r.error().text();
    // A failed fetch records nothing, so the message is still new to the next cycle.
    EXPECT_TRUE(state.seen_uids.empty());
}

}  // namespace
}  // namespace doz::dozada
