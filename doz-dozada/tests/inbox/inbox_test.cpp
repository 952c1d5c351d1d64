// The inbox ring, its statuses and the status refresh after a listener start.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "inbox/inbox.hpp"
#include "settings/config.hpp"

namespace doz::dozada {
namespace {

using Tag = SourceState::Tag;

TEST(Inbox, StartsWithFiveOffStatusesInPanelOrder) {
    // The requested 2 is below the minimum, so the capacity becomes 5.
    Inbox inbox = Inbox::create(2);
    EXPECT_EQ(inbox.capacity, 5u);
    ASSERT_EQ(inbox.statuses.size(), 5u);
    const InboxSource order[] = {InboxSource::wechat, InboxSource::wecom, InboxSource::qq,
                                 InboxSource::mail, InboxSource::system};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(inbox.statuses[i].source, order[i]);
        EXPECT_EQ(inbox.statuses[i].state, SourceState::off());
        EXPECT_FALSE(inbox.statuses[i].last_signal_at);
        EXPECT_EQ(inbox.statuses[i].hint, inbox_source_hint(order[i]));
    }
    EXPECT_EQ(inbox_source_key(InboxSource::wecom), "wecom");
    EXPECT_EQ(inbox_source_display_name(InboxSource::wechat), "微信");
}

TEST(Inbox, DuplicateKeyOfTheSameSourceChangesNothing) {
    Inbox inbox = Inbox::create(20);
    inbox_add(inbox, InboxSource::mail, "", "a", "b", "mail-7");
    // Taken after the first add and compared after the second: a duplicate must neither bump the
    // revision nor use up an id, and the source's signal time must stay as it was.
    uint64_t rev = inbox.revision, next = inbox.next_id;
    auto last = inbox.status_of(InboxSource::mail)->last_signal_at;
    inbox.messages.front().read = true;  // read ones still count
    inbox_add(inbox, InboxSource::mail, "", "other", "", "mail-7");
    EXPECT_EQ(inbox.messages.size(), 1u);
    EXPECT_EQ(inbox.revision, rev);
    EXPECT_EQ(inbox.next_id, next);
    EXPECT_EQ(inbox.status_of(InboxSource::mail)->last_signal_at, last);

    // Same key under another source, and empty keys, are never duplicates.
    inbox_add(inbox, InboxSource::system, "app", "t", "", "mail-7");
    // An empty key means there is nothing to compare, so two identical messages in a row are both
    // kept.
    inbox_add(inbox, InboxSource::system, "app", "t", "", "");
    inbox_add(inbox, InboxSource::system, "app", "t", "", "");
    EXPECT_EQ(inbox.messages.size(), 4u);
    // The mail message took id 1 and the refused duplicate took none, so the three system messages
    // are 2, 3 and 4, with the newest in front.
    EXPECT_EQ(inbox.messages.front().id, 4u);
    EXPECT_EQ(inbox.messages.front().extra, "app");
    EXPECT_FALSE(inbox.messages.front().read);
}

TEST(Inbox, FullRingDropsTheOldestButNotForADuplicate) {
    Inbox inbox = Inbox::create(5);
    for (int i = 1; i <= 5; ++i)
        inbox_add(inbox, InboxSource::wechat, "", "t", "", fmt::format("k{}", i));
    // The ring is full here, so the duplicate check has to come before the eviction; otherwise k1
    // would be lost for a message that is never stored.
    inbox_add(inbox, InboxSource::wechat, "", "t", "", "k3");
    ASSERT_EQ(inbox.messages.size(), 5u);
    EXPECT_EQ(inbox.messages.back().key, "k1");
    // A new key does evict: k1 leaves the back and k6 enters at the front, leaving k6, k5, k4, k3,
    // k2.
    inbox_add(inbox, InboxSource::wechat, "", "t", "", "k6");
    ASSERT_EQ(inbox.messages.size(), 5u);
    EXPECT_EQ(inbox.messages.front().key, "k6");
    EXPECT_EQ(inbox.messages.back().key, "k2");
}

TEST(Inbox, ArrivalConnectsOnlyOffOrStartingSources) {
    struct Case {
        SourceState before;
        SourceState after;
    } cases[] = {
        {SourceState::off(), SourceState::connected()},
        {SourceState::starting(), SourceState::connected()},
        {SourceState::unavailable("x"), SourceState::unavailable("x")},
        {SourceState::failed("y"), SourceState::failed("y")},
        {SourceState::attention("z"), SourceState::attention("z")},
    };
    for (const auto& c : cases) {
        Inbox inbox = Inbox::create(5);
        set_source_status(inbox, InboxSource::qq, c.before);
        inbox_add(inbox, InboxSource::qq, "QQ", "t", "", "toast-1");
        const auto* st = inbox.status_of(InboxSource::qq);
        EXPECT_EQ(st->state, c.after);
        // State equality ignores the text for some tags, so the text is compared on its own to
        // show that a reported problem keeps its wording.
        EXPECT_EQ(st->state.text, c.after.text);
        // The signal time is recorded even when the state stays as it was, for example after a
        // failure.
        EXPECT_TRUE(st->last_signal_at);
    }
}

TEST(Inbox, StatesCompareTextsOnlyWhereTheyCarryOne) {
    EXPECT_EQ(SourceState::failed("a"), SourceState::failed("a"));
    EXPECT_NE(SourceState::failed("a"), SourceState::failed("b"));
    EXPECT_NE(SourceState::failed("a"), SourceState::unavailable("a"));
    // A connected state carries no meaningful text, so leftover text must not make two of them
    // differ.
    EXPECT_EQ((SourceState{Tag::connected, "junk"}), SourceState::connected());
}

TEST(Inbox, RefreshFillsInSourcesWithoutARunningListener) {
    InboxCfg in;
    in.wechat = true;
    in.wecom = false;
    in.qq = true;
    in.system = true;
    in.mail = true;
    MailCfg mail;
    struct Case {
        ListenerParts parts;
        std::string user;
        // With every part running, wechat becomes connected while qq, system and mail keep the
        // state they had. With none running, each enabled source becomes unavailable with its own
        // reason. wecom is switched off in the settings, so it is off in all three cases, whatever
        // runs.
        SourceState wechat, wecom, qq, system, mail;
    } cases[] = {
        {{true, true, true},
         "u@x",
         SourceState::connected(),
         SourceState::off(),
         SourceState::failed("kept"),
         SourceState::failed("kept"),
         SourceState::failed("kept")},
        {{false, false, false},
         " \t",
         SourceState::unavailable("无法启动任务栏监听"),
         SourceState::off(),
         SourceState::unavailable("通知监听线程未能启动"),
         SourceState::unavailable("通知监听线程未能启动"),
         SourceState::unavailable("未填写邮箱账号")},
        {{false, false, false},
         "u@x",
         SourceState::unavailable("无法启动任务栏监听"),
         SourceState::off(),
         SourceState::unavailable("通知监听线程未能启动"),
         SourceState::unavailable("通知监听线程未能启动"),
         SourceState::unavailable("未保存授权码")},
    };
    for (const auto& c : cases) {
        Inbox inbox = Inbox::create(5);
        // Every source starts from a recognisable failure, so a state that the refresh leaves
        // alone shows up as "kept" and one it sets does not.
        for (auto s : kInboxStatusOrder)
            set_source_status(inbox, s, SourceState::failed("kept"));
        // The account decides the mail reason: " \t" counts as not filled in, while "u@x" moves
        // the complaint on to the missing authorization code.
        mail.user = c.user;
        refresh_source_status(c.parts, inbox, in, mail);
        EXPECT_EQ(inbox.status_of(InboxSource::wechat)->state, c.wechat);
        EXPECT_EQ(inbox.status_of(InboxSource::wecom)->state, c.wecom);
        EXPECT_EQ(inbox.status_of(InboxSource::qq)->state, c.qq);
        EXPECT_EQ(inbox.status_of(InboxSource::system)->state, c.system);
        EXPECT_EQ(inbox.status_of(InboxSource::mail)->state, c.mail) << c.user;
    }
    Inbox inbox = Inbox::create(5);
    // Nothing runs here either, but a source that is not enabled must stay off rather than become
    // unavailable. The mail settings still hold "u@x" from the last case, so an account name alone
    // does not turn mail on.
    refresh_source_status(ListenerParts{}, inbox, InboxCfg{.wechat = false, .wecom = false}, mail);
    for (auto s : kInboxStatusOrder)
        EXPECT_EQ(inbox.status_of(s)->state, SourceState::off());
}

}  // namespace
}  // namespace doz::dozada
