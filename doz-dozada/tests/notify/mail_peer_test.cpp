// The mail poller against a real IMAP server (dovecot) over TLS on loopback, with a
// certificate made for the run and a maildir of three unseen mails.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dtest/ports.hpp"
#include "notify/listeners.hpp"
#include "notify/mail.hpp"
#include "peers.hpp"
#include "settings/config.hpp"

namespace doz::dozada {
namespace {

using namespace testing;

// One server serves the whole suite, which is why its folder, port and start result are static.
// Tests stay independent by each starting from its own MailPollState.
class DovecotPeer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        port_ = dtest::free_port();
        up_ = run_ok(fmt::format("sh {}/dovecot.sh start {} {}", DOZ_INBOX_PEERS_DIR,
                                 dir_->path().string(), port_));
    }
    static void TearDownTestSuite() {
        run_ok(fmt::format("sh {}/dovecot.sh stop {}", DOZ_INBOX_PEERS_DIR, dir_->path().string()));
        delete dir_;
    }
    // A failed assertion here keeps the test body from running, so a server that did not start is
    // reported as such and not as a string of mail errors.
    void SetUp() override { ASSERT_TRUE(up_) << "dovecot did not start; see " << dir_->path(); }

    static MailAccount account() {
        MailAccount a;
        a.host = "localhost";
        a.port = port_;
        a.user = "alice";
        a.password = "s3cret";
        // With the backlog skipped, the first poll would report none of the mails already waiting
        // in the maildir.
        a.skip_backlog = false;
        a.ca_file = dir_->path() / "tls/ca.pem";
        return a;
    }

    static inline TempDir* dir_ = nullptr;
    static inline bool up_ = false;
    static inline uint16_t port_ = 0;
};

TEST_F(DovecotPeer, EachUnseenMailArrivesOnceWithItsDecodedHeaders) {
    MailPollState state;
    auto r = imap_poll_cycle(state, account(), connect_imap_tls);
    ASSERT_TRUE(r) << r.error().text();
    // Asserted, not just expected, because the lines below index the first three mails.
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].subject, "测试邮件：你好");
    EXPECT_EQ((*r)[0].from, "张三 <zhang@example.test>");
    EXPECT_EQ((*r)[1].subject, "会议通知");
    EXPECT_EQ((*r)[2].subject, "周报 plain");
    for (const auto& m : *r)
        EXPECT_FALSE(m.uid.empty());

    // Reported once; and the peek left them unseen for a fresh poller.
    r = imap_poll_cycle(state, account(), connect_imap_tls);
    ASSERT_TRUE(r) << r.error().text();
    // The same state is passed again, and the uids it has seen hold the three mails back.
    EXPECT_TRUE(r->empty());
    MailPollState fresh;
    r = imap_poll_cycle(fresh, account(), connect_imap_tls);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->size(), 3u);
}

TEST_F(DovecotPeer, SkippedBacklogIsRecordedButNotReported) {
    MailAccount a = account();
    a.skip_backlog = true;
    MailPollState state;
    auto r = imap_poll_cycle(state, a, connect_imap_tls);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->empty());
    // The uids are kept although nothing was reported, so these mails count as seen in later
    // cycles.
    EXPECT_EQ(state.seen_uids.size(), 3u);
}

TEST_F(DovecotPeer, UnverifiableServerAndClosedPortFail) {
    MailAccount a = account();
    a.ca_file.reset();  // the system's roots do not know the test CA
    MailPollState state;
    auto r = imap_poll_cycle(state, a, connect_imap_tls);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("TLS 握手失败：")) << r.error().text();

    // Starting again from account() brings the CA file back, so this second failure comes from the
    // connection and not from the certificate.
    a = account();
    a.host = "127.0.0.1";
    a.port = 1;
    r = imap_poll_cycle(state, a, connect_imap_tls);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("无法连接 127.0.0.1:1：")) << r.error().text();
}

TEST_F(DovecotPeer, ListenerThreadDeliversMailsAndEndsWhenDropped) {
    // The listener builds its account from the config, where no CA is set here, so the variable
    // supplies it. It is set before the listener starts and, being declared first, outlives it.
    ScopedEnv ca("DOZ_INBOX_CA_FILE", (dir_->path() / "tls/ca.pem").string());
    DozadaConfig cfg;
    cfg.inbox = InboxCfg{.wechat = false, .wecom = false, .qq = false, .mail = true};
    cfg.mail.imap_host = "localhost";
    cfg.mail.imap_port = port_;
    cfg.mail.user = "alice";
    cfg.mail.skip_backlog = false;
    {
        // The password is an argument of its own beside the config. The inner block sets the
        // listener's lifetime: leaving it drops the handle, which must end the thread.
        InboxListeners l = start_inbox_listeners(cfg, std::string("s3cret"));
        ASSERT_TRUE(l.mail);
        EXPECT_FALSE(l.taskbar);
        EXPECT_FALSE(l.notification);
        std::vector<std::string> subjects;
        // Mails arrive one at a time, and each may take up to 60 seconds. A timeout fails the test
        // instead of leaving it to wait forever.
        while (subjects.size() < 3) {
            auto got = l.mail->receiver.recv_timeout(std::chrono::seconds(60));
            ASSERT_TRUE(got) << "after " << subjects.size() << " mails";
            subjects.push_back(got.value->subject);
        }
        EXPECT_EQ(subjects[1], "会议通知");
        EXPECT_EQ(l.mail->mail_state->get(), SourceState::connected());
        EXPECT_EQ(threads_named("doz-island-mail"), 1);
    }
    // Waiting between polls, the thread looks at its stop flag every 200 ms.
    EXPECT_TRUE(eventually([] { return threads_named("doz-island-mail") == 0; }));
}

TEST(MailListener, PartsFollowTheSwitchesAndThePassword) {
    DozadaConfig cfg;
    cfg.inbox = InboxCfg{.wechat = false, .wecom = false, .qq = false, .mail = true};
    cfg.mail.imap_host = "127.0.0.1";
    cfg.mail.imap_port = 1;
    cfg.mail.user = "  ";
    // Without a password no mail part is created even though its switch is on. The reason reaches
    // the user through refresh_source_status, which here names the blank account.
    InboxListeners none = start_inbox_listeners(cfg, std::nullopt);
    EXPECT_FALSE(none.mail);
    Inbox inbox = Inbox::create(5);
    refresh_source_status(none, inbox, cfg);
    EXPECT_EQ(inbox.status_of(InboxSource::mail)->state,
              SourceState::unavailable("未填写邮箱账号"));

    // A blank user with a password: the part exists, starts Off and its first cycle fails.
    InboxListeners blank = start_inbox_listeners(cfg, std::string("pw"));
    ASSERT_TRUE(blank.mail);
    // The thread sets its state in its own time, so the test waits for it. The expected text is
    // about the missing account, so the cycle fails for that and not for the closed port.
    EXPECT_TRUE(eventually([&] {
        return blank.mail->mail_state->get() == SourceState::failed("未配置邮箱账号或授权码");
    }));

    // The password is still given, so the missing mail part can only be due to the switch.
    cfg.inbox.mail = false;
    InboxListeners off = start_inbox_listeners(cfg, std::string("pw"));
    EXPECT_FALSE(off.taskbar || off.notification || off.mail);
}

}  // namespace
}  // namespace doz::dozada
