// The notification mirror: the QQ rule, application names, the pass rules, and real
// notifications sent with notify-send to a notification server on a bus of the test's
// own. Also: dropping a handle with every listener running ends all their threads.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "notify/listeners.hpp"
#include "notify/qq.hpp"
#include "peers.hpp"
#include "settings/config.hpp"

namespace doz::dozada {
namespace {

using namespace testing;

TEST(Toast, QqRuleLooksAtTheLastPieceOfTheAppId) {
    struct Case {
        const char* id;
        bool qq;
    } cases[] = {{"Tencent.QQ", true},
                 {"QQ", true},
                 {"qq", true},
                 {"C:\\Tencent\\qq", true},
                 {"Tencent.QQ!App", false},
                 {"App!QQ", true},
                 {"Tencent.QQ.exe", false},
                 {"qqmusic", false},
                 {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(is_qq_app_id(c.id), c.qq) << c.id;
}

TEST(Toast, AppNameComesFromTheDisplayNameElseFromTheId) {
    struct Case {
        const char* display;
        const char* id;
        const char* name;
    } cases[] = {
        {"腾讯QQ", "tencent.qq", "腾讯QQ"},
        {"", "Microsoft.WindowsTerminal_8wekyb3d8bbwe!App", "WindowsTerminal"},
        {"", "C:\\Tools\\Foo.exe", "Foo"},
        {"", "qq", "qq"},
        {"", "org.gnome.Nautilus", "Nautilus"},
        {"", "", "未知应用"},
        {"", "x.", "未知应用"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(notification_app_name(c.display, c.id), c.name) << c.id;
}

win::ObservedNotification note(std::string app, std::optional<std::string> entry, uint32_t id) {
    return {std::move(app), std::move(entry), "title", "body", id};
}

TEST(Toast, PassFiltersBySwitchesAndReportsEachNotificationOnce) {
    std::vector<win::ObservedNotification> arrived = {
        note("QQ", std::nullopt, 1), note("Files", std::string("org.gnome.Nautilus"), 2),
        note("腾讯QQ", std::string("tencent.qq"), 3), note("QQ", std::nullopt, 1)};
    std::unordered_set<std::string> seen;
    auto out = toast_pass(arrived, seen, /*system=*/false, /*qq=*/true);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].app_id, "QQ");
    EXPECT_EQ(out[1].app_id, "tencent.qq");
    EXPECT_EQ(out[1].app_name, "腾讯QQ");
    EXPECT_TRUE(out[1].is_qq);
    EXPECT_EQ(seen.size(), 2u);  // the skipped application never entered `seen`
    EXPECT_TRUE(
        seen.contains("QQ\x01"
                      "1"));

    out = toast_pass(arrived, seen, /*system=*/true, /*qq=*/false);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].app_name, "Files");
    EXPECT_FALSE(out[0].is_qq);

    // An overflowing set keeps only the newest entry.
    std::vector<win::ObservedNotification> many;
    for (uint32_t i = 0; i < 600; ++i)
        many.push_back(note("QQ", std::nullopt, 1000 + i));
    seen.clear();
    for (size_t i = 0; i < many.size(); i += kToastsPerPass)
        toast_pass(std::span(many).subspan(i, std::min(kToastsPerPass, many.size() - i)), seen,
                   false, true);
    EXPECT_LE(seen.size(), kToastSeenMax);
    EXPECT_TRUE(
        seen.contains("QQ\x01"
                      "1599"));
    EXPECT_EQ(toast_pass(std::span(many).first(70), seen, false, true).size(), kToastsPerPass);
}

// A session bus with a notification server (which needs a display).
class NotificationPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop_.emplace(/*window_manager=*/false);
        ASSERT_TRUE(desktop_->ok());
        bus_.emplace();
        ASSERT_TRUE(bus_->ok());
        auto rc = dir_.path() / "dunstrc";
        std::ofstream(rc).flush();
        auto d = win::ChildProcess::spawn("/usr/bin/dunst", {"-config", rc.string()});
        ASSERT_TRUE(d);
        dunst_.emplace(std::move(*d));
        ASSERT_TRUE(eventually([] {
            return run_output(
                       "dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                       "org.freedesktop.DBus.NameHasOwner "
                       "string:org.freedesktop.Notifications 2>/dev/null")
                       .find("boolean true") != std::string::npos;
        }));
    }
    void TearDown() override {
        if (dunst_)
            dunst_->kill_and_wait();
    }

    TempDir dir_;
    std::optional<Desktop> desktop_;
    std::optional<SessionBus> bus_;
    std::optional<win::ChildProcess> dunst_;
};

TEST_F(NotificationPeer, NotifySendIsMirroredOnceAsAToast) {
    auto [tx, rx] = make_unbounded_channel<InboxEvent::Toast>();
    toast_sender().replace(std::move(tx));
    auto state = std::make_shared<StateSlot>(SourceState::starting());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    ToastListenerArgs args{state,           stop, /*system=*/false, /*qq=*/true, /*pass_slices=*/2,
                           /*slice_ms=*/100};
    ASSERT_TRUE(spawn_named("doz-island-toast", [args] { toast_listener_thread(args); }));
    ASSERT_TRUE(eventually([&] { return state->get() == SourceState::connected(); }));

    ASSERT_TRUE(run_ok("notify-send -a Files 'not mirrored' 'x'"));
    ASSERT_TRUE(
        run_ok("notify-send -a '腾讯QQ' -h string:desktop-entry:tencent.qq '新消息' '你好 世界'"));
    auto got = rx.recv_timeout(std::chrono::seconds(60));
    ASSERT_TRUE(got);
    EXPECT_EQ(got.value->title, "新消息");
    EXPECT_EQ(got.value->body, "你好 世界");
    EXPECT_EQ(got.value->app_name, "腾讯QQ");
    EXPECT_EQ(got.value->app_id, "tencent.qq");
    EXPECT_TRUE(got.value->is_qq);
    EXPECT_GT(got.value->notification_id, 0u);
    EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds(800)).status, RecvStatus::timeout);

    stop->store(true);
    EXPECT_TRUE(eventually([] { return threads_named("doz-island-toast") == 0; }));
}

TEST_F(NotificationPeer, DroppingTheHandleEndsEveryListenerThread) {
    DozadaConfig cfg;
    cfg.inbox = InboxCfg{.wechat = true, .wecom = true, .qq = true, .mail = true, .system = true};
    cfg.mail.imap_host = "127.0.0.1";
    cfg.mail.imap_port = 1;  // refused: the poller waits out its back-off
    cfg.mail.user = "alice";
    const char* names[] = {"doz-island-shellhook", "doz-island-toast", "doz-island-mail"};
    {
        InboxListeners l = start_inbox_listeners(cfg, std::string("pw"));
        ASSERT_TRUE(l.taskbar && l.notification && l.mail);
        EXPECT_TRUE(l.notification->qq_flag && l.notification->system_flag);
        ASSERT_TRUE(eventually([&] {
            return l.taskbar->window->filled() &&
                   l.notification->toast_state->get() == SourceState::connected() &&
                   l.mail->mail_state->get().tag == SourceState::Tag::failed;
        }));
        // A thread that a listener's libraries start (GLib's "gmain") carries the listener's
        // name until it first runs and names itself, which on a loaded machine can be late.
        const auto one_each = [&] {
            for (const char* n : names)
                if (threads_named(n) != 1)
                    return false;
            return true;
        };
        if (!eventually(one_each))
            for (const char* n : names)
                EXPECT_EQ(threads_named(n), 1) << n;
        Inbox inbox = Inbox::create(20);
        set_source_status(inbox, InboxSource::qq, SourceState::attention("kept"));
        refresh_source_status(l, inbox, cfg);
        EXPECT_EQ(inbox.status_of(InboxSource::wechat)->state, SourceState::connected());
        EXPECT_EQ(inbox.status_of(InboxSource::qq)->state, SourceState::attention("kept"));
    }
    // Each ends within its slice (at once for the taskbar, 500 ms for the mirror, 200 ms for
    // the poller); a loaded machine may take longer to schedule them, so only a hang fails.
    for (const char* n : names)
        EXPECT_TRUE(eventually([&] { return threads_named(n) == 0; })) << n;
}

}  // namespace
}  // namespace doz::dozada
