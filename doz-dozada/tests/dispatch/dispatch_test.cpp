// Reminder dispatch against real peers on loopback: nginx as the HTTPS webhook, an SMTP
// server over implicit TLS that stores each message, and a TLS server whose certificate
// names another host.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "../support/api_exchange.hpp"
#include "dispatch/dispatch.hpp"
#include "dispatch/mime.hpp"
#include "dispatch/smtp.hpp"
#include "dispatch/test_hooks.hpp"
#include "dispatch/webhook.hpp"
#include "dtest/ports.hpp"
#include "notify/mail.hpp"
#include "settings/credentials.hpp"

namespace {

using namespace doz::dozada;
namespace fs = std::filesystem;

// The text of a failure, or "(delivered)".
std::string failure_text(const doz::Status& st) {
    return st ? std::string("(delivered)") : st.error().text();
}

class DispatchTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home_ = new apitest::DataHome();
        dir_ = home_->root() / "peers";
        // A free port can be taken by another test before a peer binds it; the script then
        // fails at once and the peers start again on fresh ports.
        for (int attempt = 0; attempt < 5 && !peers_up_; ++attempt) {
            // nginx also takes https_port + 1 for its internal reply server.
            do {
                https_port_ = dtest::free_port();
            } while (https_port_ == 0 || https_port_ == 65535);
            smtp_port_ = dtest::free_port();
            other_port_ = dtest::free_port();
            std::string cmd =
                fmt::format("sh {}/peers.sh start {} {} {} {}", DOZ_DISPATCH_PEERS_DIR,
                            dir_.string(), https_port_, smtp_port_, other_port_);
            peers_up_ = std::system(cmd.c_str()) == 0;
            if (!peers_up_)
                std::system(
                    fmt::format("sh {}/peers.sh stop {}", DOZ_DISPATCH_PEERS_DIR, dir_.string())
                        .c_str());
        }
        ::setenv("DOZ_DISPATCH_CA_FILE", (dir_ / "tls/ca.pem").c_str(), 1);
        ::setenv("DOZ_DISPATCH_WEBHOOK_BASE",
                 fmt::format("https://localhost:{}", https_port_).c_str(), 1);
    }
    static void TearDownTestSuite() {
        std::system(
            fmt::format("sh {}/peers.sh stop {}", DOZ_DISPATCH_PEERS_DIR, dir_.string()).c_str());
        ::unsetenv("DOZ_DISPATCH_CA_FILE");
        ::unsetenv("DOZ_DISPATCH_WEBHOOK_BASE");
        delete home_;
    }
    void SetUp() override {
        ASSERT_TRUE(peers_up_) << "peers did not start; see " << dir_;
        store_ = std::make_shared<FakeCredentialStore>();
        set_credential_store(store_);
        config_.mail.smtp_host = "localhost";
        config_.mail.smtp_port = smtp_port_;
        config_.mail.user = "mailer";
        config_.mail.to = "";
    }
    void TearDown() override { set_credential_store(nullptr); }

    void credential(std::string_view name, std::string secret) {
        store_->put(credential_target(name), std::move(secret));
    }
    static std::vector<std::string> webhook_lines() {
        std::ifstream in(dir_ / "webhook.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // nginx logs a request after it has answered it, so the line may come a little later.
    static std::string webhook_line(size_t index) {
        for (int i = 0; i < 250; ++i) {
            auto lines = webhook_lines();
            if (lines.size() > index)
                return lines[index];
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }
    static size_t stored_mails() {
        size_t n = 0;
        if (fs::exists(dir_ / "mail"))
            for (const auto& e : fs::directory_iterator(dir_ / "mail"))
                n += e.path().extension() == ".eml";
        return n;
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    static inline apitest::DataHome* home_ = nullptr;
    static inline fs::path dir_;
    static inline uint16_t https_port_ = 0, smtp_port_ = 0, other_port_ = 0;
    static inline bool peers_up_ = false;
    std::shared_ptr<FakeCredentialStore> store_;
    DozadaConfig config_;
};

TEST_F(DispatchTest, ChannelSwitchesAndMissingCredentials) {
    EXPECT_EQ(dispatch_reminder(config_, "x"), DispatchOutcome::failed("未启用任何推送渠道"));
    config_.dispatch.wecom = true;
    credential("wecom_key", "  \t");
    EXPECT_EQ(dispatch_reminder(config_, "x"),
              DispatchOutcome::failed("企业微信：未保存 Webhook Key"));
    config_.dispatch.wecom = false;
    config_.dispatch.mail = true;
    EXPECT_EQ(dispatch_reminder(config_, "x"), DispatchOutcome::failed("邮箱：未配置账号或授权码"));
    credential("mail_password", "pa ss");
    config_.mail.user = " ";
    EXPECT_EQ(dispatch_reminder(config_, "x"), DispatchOutcome::failed("邮箱：未配置账号或授权码"));
}

TEST_F(DispatchTest, WebhookGetsTheEscapedTextWithTheKeyAsItIs) {
    config_.dispatch.wecom = true;
    credential("wecom_key", "  abc-123\n");
    size_t seen = webhook_lines().size();
    EXPECT_EQ(dispatch_reminder(config_, "开会 \"A\"\n第二行"), DispatchOutcome::ok({"企业微信"}));
    EXPECT_EQ(webhook_line(seen),
              R"({"method":"POST","uri":"/cgi-bin/webhook/send?key=abc-123",)"
              R"("content_type":"application/json","accept":"application/json",)"
              R"("agent":"doz-dozada/1.0","body":"{\"msgtype\":\"text\",\"text\":)"
              R"({\"content\":\"开会 \\\"A\\\"\\n第二行\"}}"})");

    // The key's own marks reach the robot unchanged.
    credential("wecom_key", "k%2Fey+1==");
    EXPECT_EQ(dispatch_reminder(config_, "x"), DispatchOutcome::ok({"企业微信"}));
    std::string second = webhook_line(seen + 1);
    EXPECT_NE(second.find(R"("uri":"/cgi-bin/webhook/send?key=k%2Fey+1==")"), std::string::npos)
        << second;

    // A byte that cannot stand in the address is refused before anything is sent.
    const std::string refused = fmt::format("企业微信：{}", kWebhookKeyRefused);
    for (const char* key : {"a b", "a\x01b", "a\x7f", "钥匙", "a#b", "a\"b"}) {
        credential("wecom_key", key);
        EXPECT_EQ(dispatch_reminder(config_, "x"), DispatchOutcome::failed(refused)) << key;
    }
    EXPECT_EQ(webhook_lines().size(), seen + 2);
}

TEST_F(DispatchTest, RobotRepliesDecideTheOutcome) {
    config_.dispatch.wecom = true;
    const std::vector<std::pair<std::string, DispatchOutcome>> cases = {
        {"robot-err", DispatchOutcome::failed("企业微信：errcode 93000：invalid webhook url")},
        {"robot-404", DispatchOutcome::failed("企业微信：HTTP 404")},
        {"robot-text", DispatchOutcome::ok({"企业微信"})},
        // The body is cut before its end, so the errcode at its start is never parsed.
        {"robot-big", DispatchOutcome::ok({"企业微信"})},
    };
    for (const auto& [key, outcome] : cases) {
        credential("wecom_key", key);
        EXPECT_EQ(dispatch_reminder(config_, "x"), outcome) << key;
    }
}

TEST_F(DispatchTest, PostJsonRefusesBadAddressesAndUntrustedPeers) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ftp://x/", "不支持的地址：ftp://x/"},  {"HTTPS://x/", "不支持的地址：HTTPS://x/"},
        {"https://h:99999/", "端口无效：99999"}, {"https://h:-1/", "端口无效：-1"},
        {"https://:443/", "地址缺少主机名"},     {"http://127.0.0.1:1/x", "无法连接 127.0.0.1:1"},
    };
    for (const auto& [url, error] : cases)
        EXPECT_EQ(failure_text(post_json(url, "{}")), error);

    std::string good = webhook_url("ok").value();
    EXPECT_TRUE(post_json(good, "{}").has_value());
    // Without the test CA the server is not trusted, and there is no fallback.
    ::unsetenv("DOZ_DISPATCH_CA_FILE");
    auto refused = post_json(good, "{}");
    ::setenv("DOZ_DISPATCH_CA_FILE", (dir_ / "tls/ca.pem").c_str(), 1);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().text().starts_with("发送失败：")) << refused.error().text();
}

TEST_F(DispatchTest, MailIsSentInTheExactForm) {
    config_.dispatch.mail = true;
    credential("imap_password", "pa ss");  // the fallback when no mail password is stored
    size_t before = stored_mails();
    std::string text = "提醒：开会\n" + std::string(100, '.');
    EXPECT_EQ(dispatch_reminder(config_, text), DispatchOutcome::ok({"邮箱"}));
    ASSERT_EQ(stored_mails(), before + 1);
    fs::path base = dir_ / "mail" / fmt::format("{:04}", before + 1);
    EXPECT_EQ(slurp(base.string() + ".eml"), build_reminder_mail("mailer", "", text) + "\r\n");
    EXPECT_EQ(slurp(base.string() + ".json"),
              R"({"mail_from": "mailer", "rcpt_tos": ["mailer"], "authenticated": true})");

    config_.mail.to = "ops@example.test";
    config_.mail.smtp_host = "127.0.0.1";  // checked against the certificate's address
    EXPECT_EQ(dispatch_reminder(config_, ""), DispatchOutcome::ok({"邮箱"}));
    base = dir_ / "mail" / fmt::format("{:04}", before + 2);
    EXPECT_EQ(slurp(base.string() + ".eml"),
              build_reminder_mail("mailer", "ops@example.test", "") + "\r\n");
    EXPECT_NE(slurp(base.string() + ".json").find(R"("rcpt_tos": ["ops@example.test"])"),
              std::string::npos);
}

TEST_F(DispatchTest, MailFailuresAndTheCombinedOutcome) {
    config_.dispatch.mail = true;
    credential("mail_password", "wrong");
    credential("imap_password", "pa ss");  // not used: the mail password comes first
    size_t before = stored_mails();
    const std::string refused = "邮箱：邮箱地址含不允许的字符（回车、换行、NUL、< 或 >）";
    EXPECT_EQ(
        dispatch_reminder(config_, "x"),
        DispatchOutcome::failed("邮箱：SMTP 返回：535 5.7.8 Authentication credentials invalid"));

    credential("mail_password", "pa ss");
    DozadaConfig bad = config_;
    bad.mail.user = "mailer>\r\nRCPT TO:<evil@example.test";
    EXPECT_EQ(dispatch_reminder(bad, "x"), DispatchOutcome::failed(refused));
    bad = config_;
    bad.mail.to = std::string("a@b\0c", 5);
    EXPECT_EQ(dispatch_reminder(bad, "x"), DispatchOutcome::failed(refused));
    EXPECT_EQ(stored_mails(), before);

    bad = config_;
    bad.mail.smtp_port = 1;
    bad.mail.smtp_host = "127.0.0.1";
    EXPECT_EQ(dispatch_reminder(bad, "x"),
              DispatchOutcome::failed(
                  "邮箱：无法连接 127.0.0.1:1：connect: Connection refused (os error 111)"));

    // A certificate for another name is refused.
    bad = config_;
    bad.mail.smtp_port = other_port_;
    auto outcome = dispatch_reminder(bad, "x");
    EXPECT_EQ(
        outcome.error.rfind("邮箱：TLS 握手失败：certificate verify failed: hostname mismatch", 0),
        0u)
        << outcome.error;

    // The webhook fails and mail delivers: only mail is reported.
    config_.dispatch.wecom = true;
    credential("wecom_key", "robot-404");
    EXPECT_EQ(dispatch_reminder(config_, "x"), DispatchOutcome::ok({"邮箱"}));
    // Both fail: the texts in channel order.
    credential("mail_password", "wrong");
    EXPECT_EQ(dispatch_reminder(config_, "x"),
              DispatchOutcome::failed("企业微信：HTTP 404；邮箱：SMTP 返回：535 5.7.8 "
                                      "Authentication credentials invalid"));
}

TEST_F(DispatchTest, WorkerSendsOneOutcome) {
    auto [tx, rx] = doz::make_unbounded_channel<DispatchOutcome>();
    ASSERT_TRUE(start_dispatch(std::move(tx), config_, "x"));
    auto got = rx.recv_timeout(std::chrono::seconds(60));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got.value, DispatchOutcome::failed("未启用任何推送渠道"));
    EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(60)).status, doz::RecvStatus::disconnected);
}

}  // namespace

namespace {

// The same variables in a program built without the test switch change nothing.
TEST(DispatchTestHooks, TakeEffectOnlyInTestPrograms) {
    ::setenv("DOZ_DISPATCH_WEBHOOK_BASE", "https://127.0.0.1:1", 1);
    ::setenv("DOZ_DISPATCH_CA_FILE", "/tmp/attacker-ca.pem", 1);
    ::setenv("DOZ_INBOX_CA_FILE", "/tmp/attacker-ca.pem", 1);
    EXPECT_EQ(dispatch_webhook_base(), "https://127.0.0.1:1");
    dtest::ShellResult probe = dtest::run_shell(DOZ_HOOKS_PROBE);
    ::unsetenv("DOZ_DISPATCH_WEBHOOK_BASE");
    ::unsetenv("DOZ_DISPATCH_CA_FILE");
    ::unsetenv("DOZ_INBOX_CA_FILE");
    EXPECT_EQ(probe.out, "base=- ca=- inbox_ca=-\n");
}

}  // namespace

namespace {

// What a test peer does with each connection: with `tls` it completes the handshake and
// sends inside it, otherwise raw (a trickled handshake when the bytes begin like a TLS
// record). `bytes` go one at a time `gap` apart (all at once for 0); then it says nothing
// until the client gives up.
struct PeerScript {
    bool tls = true;
    std::string bytes;
    std::chrono::milliseconds gap{0};
};

// One connection at a time on loopback, until destroyed.
class ScriptedPeer {
  public:
    ScriptedPeer(const fs::path& cert, const fs::path& key, PeerScript script)
        : script_(std::move(script)) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPeer() {
        stop_ = true;
        if (fd_ >= 0)
            ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    uint16_t port() const { return port_; }

  private:
    void serve() {
        while (!stop_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            SSL* ssl = nullptr;
            bool open = true;
            if (script_.tls) {
                ssl = SSL_new(ctx_);
                SSL_set_fd(ssl, c);
                open = SSL_accept(ssl) == 1;
            }
            auto put = [&](std::string_view b) {
                return ssl ? SSL_write(ssl, b.data(), static_cast<int>(b.size())) > 0
                           : ::send(c, b.data(), b.size(), MSG_NOSIGNAL) > 0;
            };
            std::string_view rest = script_.bytes;
            if (open && script_.gap.count() == 0) {
                open = rest.empty() || put(rest);
                rest = {};
            }
            while (open && !stop_ && !rest.empty()) {
                open = put(rest.substr(0, 1));
                rest.remove_prefix(1);
                std::this_thread::sleep_for(script_.gap);
            }
            // Silent until the client gives up (or the test ends).
            char buf[4096];
            while (open && !stop_ &&
                   (ssl ? SSL_read(ssl, buf, sizeof buf) > 0 : ::recv(c, buf, sizeof buf, 0) > 0)) {
            }
            SSL_free(ssl);
            ::close(c);
        }
    }

    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    uint16_t port_ = 0;
    PeerScript script_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string timed_out_text() {
    return doz::Error::from_os(ETIMEDOUT, "").message();
}

// A server that stalls after the handshake is reported with the system's time-out text in
// the mail's own shape, after one read time-out (25 s), not "SSL error 2".
TEST_F(DispatchTest, SilentSmtpServerGivesTheTimeOutText) {
    ScriptedPeer peer(dir_ / "tls/server.pem", dir_ / "tls/server.key", {});
    ASSERT_NE(peer.port(), 0);
    config_.dispatch.mail = true;
    config_.mail.smtp_port = peer.port();
    credential("mail_password", "pa ss");
    auto start = std::chrono::steady_clock::now();
    auto outcome = dispatch_reminder(config_, "x");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.error.rfind("邮箱：读取 SMTP 响应失败：", 0), 0u) << outcome.error;
    EXPECT_NE(outcome.error.find(timed_out_text()), std::string::npos) << outcome.error;
    EXPECT_LT(took, std::chrono::seconds(48)) << "more than one time-out";
}

TEST_F(DispatchTest, SilentImapServerEndsTheCycleAfterOneTimeOut) {
    // Greets, then answers nothing: LOGIN times out, and LOGOUT must not wait again.
    ScriptedPeer peer(dir_ / "tls/server.pem", dir_ / "tls/server.key",
                      {.bytes = "* OK ready\r\n"});
    ASSERT_NE(peer.port(), 0);
    MailAccount account;
    account.host = "localhost";
    account.port = peer.port();
    account.user = "me";
    account.password = "pw";
    account.ca_file = dir_ / "tls/ca.pem";
    MailPollState state;
    auto start = std::chrono::steady_clock::now();
    auto r = imap_poll_cycle(state, account, connect_imap_tls);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), doz::ErrorKind::timed_out);
    EXPECT_EQ(r.error().text().rfind("读取失败：", 0), 0u) << r.error().text();
    EXPECT_NE(r.error().text().find(timed_out_text()), std::string::npos) << r.error().text();
    EXPECT_LT(took, std::chrono::seconds(48)) << "LOGOUT waited for its reply";
}

// Peers that pace their bytes, each well inside the read time-out: the deadline of the
// whole exchange ends the mail and the poll alike, with a text that says so; and a peer's
// control characters never reach the text.
TEST_F(DispatchTest, PacedPeersMeetTheExchangeDeadline) {
    using std::chrono::milliseconds;
    const milliseconds gap(50);  // 600 bytes: 30 s, far beyond the deadline
    const std::string record = std::string("\x16\x03\x03\x40\x00", 5) + std::string(600, 'A');
    const std::string late = "the peer did not finish within the 2 s allowed";
    struct Case {
        const char* what;
        PeerScript script;
        std::string smtp, imap;
    };
    const std::vector<Case> cases = {
        {"trickled handshake",
         {.tls = false, .bytes = record, .gap = gap},
         "TLS 握手失败：" + late,
         "TLS 握手失败：" + late},
        {"trickled greeting",
         {.bytes = "220 " + std::string(600, 'x') + "\r\n", .gap = gap},
         "读取 SMTP 响应失败：" + late,
         "读取失败：" + late},
        {"controls in the greeting",
         {.bytes = "554 \x1b[31mgo\taway\x07\r\n"},
         "SMTP 返回：554 [31mgoaway",
         "服务器拒绝连接：554 [31mgoaway"},
    };
    const fs::path cert = dir_ / "tls/server.pem", key = dir_ / "tls/server.key";
    // A listener whose queue is full takes no more connections: the connect itself waits.
    auto full = doz::os::TcpListener::bind_loopback(0, 0);
    ASSERT_TRUE(full.has_value());
    auto queued = doz::os::TcpStream::connect_loopback(full->port());
    ASSERT_TRUE(queued.has_value());
    {
        MailCfg mail = config_.mail;
        mail.smtp_host = "127.0.0.1";
        mail.smtp_port = full->port();
        EXPECT_EQ(failure_text(send_reminder_mail(mail, "mailer", "pa ss", "x",
                                                  SmtpLimits{.exchange = milliseconds(2000)})),
                  fmt::format("无法连接 127.0.0.1:{}：{}", full->port(), late));
    }
    for (const Case& c : cases) {
        ScriptedPeer smtp_peer(cert, key, c.script), imap_peer(cert, key, c.script);
        ASSERT_NE(smtp_peer.port(), 0);
        ASSERT_NE(imap_peer.port(), 0);
        MailCfg mail = config_.mail;
        mail.smtp_port = smtp_peer.port();
        auto sent = std::async(std::launch::async, [&] {
            return send_reminder_mail(mail, "mailer", "pa ss", "x",
                                      SmtpLimits{.exchange = milliseconds(2000)});
        });
        MailAccount account;
        account.host = "localhost";
        account.port = imap_peer.port();
        account.user = "me";
        account.password = "pw";
        account.ca_file = dir_ / "tls/ca.pem";
        account.cycle_deadline = milliseconds(2000);
        MailPollState state;
        auto polled = imap_poll_cycle(state, account, connect_imap_tls);
        auto mailed = sent.get();
        EXPECT_EQ(failure_text(mailed), c.smtp) << c.what;
        ASSERT_FALSE(polled) << c.what;
        EXPECT_EQ(polled.error().text(), c.imap) << c.what;
    }
}

}  // namespace
