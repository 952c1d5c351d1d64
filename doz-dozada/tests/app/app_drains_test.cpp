// The worker drains of the tick: pushed cards with their expiry and pulse, media with its
// cover texture, library counts, the organizer and dispatch outcomes, and the inbox
// signals with their source states.

#include <gtest/gtest.h>

#include "../support/app_fixture.hpp"
#include "app/drains.hpp"

namespace doz::dozada::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Drives the app tick with hand-fed worker channels. A test queues events, through the fixture's
// senders or through a channel whose receiver it plants in the app, then runs one tick and checks
// the app state and what the port recorded. Events must be queued before the tick that should see
// them, and `port.forget()` comes before that tick so that earlier redraws are not counted. Expiry
// and the text builders are called directly, without an app. Times become whole Unix seconds here,
// with fractions cut off.
uint64_t unix_of(SystemTime t) {
    return uint64_t(std::chrono::duration_cast<seconds>(t.time_since_epoch()).count());
}

// The default lifetime of an hour keeps cards alive through tests that move the clock by seconds.
// The title is built from `c.id` because `id` has already been moved from.
PushCard card(std::string id, uint64_t created_at, uint64_t ttl = 3600) {
    PushCard c;
    c.id = std::move(id);
    c.title = "t-" + c.id;
    c.created_at = created_at;
    c.ttl_secs = ttl;
    return c;
}

std::vector<std::string> ids(const std::vector<PushCard>& cards) {
    std::vector<std::string> out;
    for (const PushCard& c : cards)
        out.push_back(c.id);
    return out;
}

// Adds a tick that first moves the clock, so that successive calls get past the gate on the tick.
// Time sums in the tests must count these 200 ms for each call.
class IslandDrains : public IslandApp {
  protected:
    // The next gated tick.
    void tick() {
        advance(milliseconds(200));
        app->tick();
    }
};

TEST_F(IslandDrains, SeventeenCardsKeepTheSixteenNewestAndARepushMovesWithoutPulse) {
    make();
    const uint64_t now = unix_of(wall);
    // New cards go to the front, so after 17 pushes c17 leads and c1 has fallen off the end. The
    // version still rises once per push, including the one that pushed c1 out.
    for (int i = 1; i <= 17; ++i)
        api_tx->send(ApiPush{card(fmt::format("c{}", i), now)});
    port.forget();
    tick();
    ASSERT_EQ(app->live.push_cards.size(), 16u);
    EXPECT_EQ(app->live.push_cards.front().id, "c17");
    EXPECT_EQ(app->live.push_cards.back().id, "c2");
    EXPECT_EQ(app->live.push_cards_version, 17u);
    ASSERT_TRUE(app->live.pulse_started_at);
    EXPECT_TRUE(port.asked_redraw_at_once());

    // Kept by value before the next tick. That tick runs 200 ms later, so a restarted pulse would
    // show a different time.
    const Instant pulse = *app->live.pulse_started_at;
    PushCard again = card("c5", now);
    again.title = "updated";
    api_tx->send(ApiPush{again});
    tick();
    EXPECT_EQ(app->live.push_cards.size(), 16u);
    EXPECT_EQ(app->live.push_cards.front().title, "updated");
    EXPECT_EQ(std::count_if(app->live.push_cards.begin(), app->live.push_cards.end(),
                            [](const PushCard& c) { return c.id == "c5"; }),
              1);
    EXPECT_EQ(*app->live.pulse_started_at, pulse) << "a known id starts no new pulse";

    api_tx->send(ApiRemove{"c5"});
    // Removing an unknown id must not touch the version: 17 pushes, one repush and one real
    // removal make 19.
    api_tx->send(ApiRemove{"nobody"});
    tick();
    EXPECT_EQ(app->live.push_cards.size(), 15u);
    EXPECT_EQ(app->live.push_cards_version, 19u);
}

TEST_F(IslandDrains, ExpiredCardsLeaveBothListsAndThePulseEndsAfterTwelveSeconds) {
    make();
    const uint64_t now = unix_of(wall);
    PushCard brief = card("brief", now, 12);
    PushCard lasting = card("lasting", now, 3600);
    {
        // The API side keeps its own card list under this mutex. The inner block releases the lock
        // before the tick, which prunes that same list.
        std::lock_guard lock(api_shared->cards_mu);
        api_shared->cards = {brief, lasting};
    }
    // Sent first so that "brief" ends up in front of it.
    api_tx->send(ApiPush{lasting});
    api_tx->send(ApiPush{brief});
    tick();
    EXPECT_EQ(ids(app->live.push_cards), (std::vector<std::string>{"brief", "lasting"}));

    // 11.6 s after the push (11.8 s after the card was made): both live.
    advance(milliseconds(11400));
    tick();
    EXPECT_EQ(app->live.push_cards.size(), 2u);
    EXPECT_TRUE(app->live.pulse_started_at);
    // Read while both cards are live, so the single expiry in the next tick accounts for the whole
    // difference of one.
    const uint64_t version = app->live.push_cards_version;
    port.forget();
    // With the 200 ms of the tick, the card is now 12.4 s old and past its 12 s lifetime, and the
    // pulse has run for 12.2 s.
    advance(milliseconds(400));  // 12.2 s after the push
    tick();
    EXPECT_EQ(ids(app->live.push_cards), (std::vector<std::string>{"lasting"}));
    EXPECT_EQ(app->live.push_cards_version, version + 1);
    {
        std::lock_guard lock(api_shared->cards_mu);
        EXPECT_EQ(ids(api_shared->cards), (std::vector<std::string>{"lasting"}));
    }
    EXPECT_FALSE(app->live.pulse_started_at);
    EXPECT_TRUE(port.asked_redraw_at_once());
}

TEST(IslandCards, ExpiryIsSaturating) {
    // The end second itself counts as expired: 100 + 12 = 112 is over, 111 is not.
    EXPECT_TRUE(card_expired(card("a", 100, 12), 112));
    EXPECT_FALSE(card_expired(card("a", 100, 12), 111));
    // A wrapping sum would give 10 here and expire the card at once. Held at `UINT64_MAX`, the end
    // is reached only at that last second, as the next check shows.
    EXPECT_FALSE(card_expired(card("a", UINT64_MAX - 1, 12), UINT64_MAX - 1));
    EXPECT_TRUE(card_expired(card("a", UINT64_MAX - 1, 12), UINT64_MAX));
}

TEST_F(IslandDrains, MediaUploadsOneTexturePerNewCover) {
    make();
    auto cover = std::make_shared<MediaCover>();
    // Four bytes per pixel for a 2 by 2 image, 16 bytes in all.
    cover->rgba.assign(4 * 2 * 2, 0x80);
    cover->width = cover->height = 2;
    cover->hash = 0xfeed;
    // All three updates wait for the same tick and share one cover, so a single upload is expected
    // while the last title wins.
    for (const char* title : {"one", "two", "three"}) {
        MediaState s;
        s.title = title;
        s.cover = cover;
        media_tx->send(MediaSessionUpdate{s});
    }
    port.forget();
    tick();
    // The texture name carries the cover hash in decimal: 0xfeed is 65261.
    EXPECT_EQ(port.uploads, (std::vector<std::string>{"media-cover-65261"}));
    ASSERT_TRUE(app->live.now_playing);
    EXPECT_EQ(app->live.now_playing->title, "three");
    EXPECT_EQ(app->live.media_updated_at, t);
    EXPECT_TRUE(port.asked_redraw_at_once());

    MediaState same;
    same.title = "four";
    same.cover = cover;
    media_tx->send(MediaSessionUpdate{same});
    tick();
    EXPECT_EQ(port.uploads.size(), 1u) << "an unchanged cover keeps its texture";

    // Both events are drained in one tick. The first leaves its text in the log under the "media:
    // " prefix; after the second, neither the session nor its cover remains.
    media_tx->send(MediaUnavailable{"媒体会话不可用：no bus"});
    media_tx->send(MediaNoSession{});
    tick();
    EXPECT_FALSE(app->live.now_playing);
    EXPECT_FALSE(app->live.media_cover);
    EXPECT_NE(log_text().find("media: 媒体会话不可用：no bus"), std::string::npos);
}

TEST_F(IslandDrains, LibraryCountsRedrawOnlyWhenTheyChange) {
    make();
    auto [tx, rx] = make_unbounded_channel<LibrarySnapshot>();
    app->workers.library_rx.emplace(std::move(rx));
    // Two snapshots in one tick leave only the later one, {4, 11}. Sending the same counts again
    // below must not ask for a redraw.
    tx.send({3, 10});
    tx.send({4, 11});
    port.forget();
    tick();
    EXPECT_EQ(app->perf.library_counts, (LibrarySnapshot{4, 11}));
    EXPECT_TRUE(port.asked_redraw_at_once());
    tx.send({4, 11});
    port.forget();
    tick();
    EXPECT_FALSE(port.asked_redraw_at_once());
}

TEST(IslandOutcomes, StatusTexts) {
    struct Case {
        OrganizeOutcome o;
        const char* want;
    } cases[] = {
        {{0, true, false, {}}, "没有可收纳的文件"},
        {{0, false, true, {}}, "没有可收纳的文件"},
        {{0, true, false, "「mnt」未收纳：不支持移动链接或重解析点"},
         "「mnt」未收纳：不支持移动链接或重解析点"},
        {{1, true, true, {}}, "已收进盒子"},
        {{3, true, false, {}}, "已收纳 3 个"},
        {{3, false, false, {}}, "已收纳 3 个（清单未保存）"},
        {{1, false, true, {}}, "已收纳 1 个（清单未保存）"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(organize_status_text(c.o), c.want) << c.o.collected;
    EXPECT_EQ(dispatch_result_text(true, {"企业微信", "邮箱"}, ""), "已推送：企业微信、邮箱");
    EXPECT_EQ(dispatch_result_text(false, {}, "boom"), "推送失败：boom");
}

TEST_F(IslandDrains, OnlyTheLatestOrganizeJobReportsAndItsStatusExpires) {
    make();
    app->start_organize_job({"/a"}, false);
    // Starting another job replaces the app's receiver, so a late result of the first job cannot
    // overwrite the status of the second.
    app->start_organize_job({"/b"}, true);
    ASSERT_EQ(organize_calls.size(), 2u);
    EXPECT_EQ(*app->status.text, "正在收纳…");
    EXPECT_FALSE(organize_calls[0].tx.send({5, true, false, {}}))
        << "the first job is no longer heard";
    organize_calls[1].tx.send({1, true, true, {}});
    tick();
    // One outcome completes the job, so the receiver is dropped in the same tick that reads it.
    EXPECT_FALSE(app->workers.organize_rx);
    EXPECT_EQ(*app->status.text, "已收进盒子");
}

TEST_F(IslandDrains, DispatchOutcomeOrDisconnectReleasesTheReceiver) {
    make();
    {
        // The channel's sending end dies with this block, before the tick. The outcome already
        // queued must still be delivered.
        auto [tx, rx] = make_unbounded_channel<DispatchOutcome>();
        app->dispatch.rx.emplace(std::move(rx));
        tx.send(DispatchOutcome::ok({"企业微信", "邮箱"}));
    }
    tick();
    EXPECT_FALSE(app->dispatch.rx);
    EXPECT_EQ(app->dispatch.result, "已推送：企业微信、邮箱");
    {
        // Nothing is sent this time, so the tick finds only a closed channel. It must release the
        // receiver, yet leave the previous result line alone.
        auto [tx, rx] = make_unbounded_channel<DispatchOutcome>();
        app->dispatch.rx.emplace(std::move(rx));
    }
    tick();
    EXPECT_FALSE(app->dispatch.rx);
    EXPECT_EQ(app->dispatch.result, "已推送：企业微信、邮箱") << "a silent end keeps the line";
}

TEST_F(IslandDrains, FlashesOfOneSourceInOneThreeSecondBucketAreOneMessage) {
    // Offsets 0 and 2 fall in one bucket and merge. Offsets 2 and 4 are also two seconds apart but
    // straddle the boundary at 3, so they give two messages: the fixed buckets decide, not the
    // distance.
    struct Case {
        int first, second;  // Unix seconds after a multiple of 3
        size_t messages;
    } cases[] = {{0, 2, 1}, {2, 4, 2}, {1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << "," << c.second);
        // Each row needs a new app, or messages from the row before would spoil the count.
        make();
        auto [tx, rx] = make_unbounded_channel<InboxEvent::Flash>();
        app->workers.inbox_listeners.taskbar.emplace();
        app->workers.inbox_listeners.taskbar->receiver = std::move(rx);
        // Rounds down to a multiple of 3; adding 300 keeps it one, so the offsets of a row count
        // from the start of a bucket. The 200 ms added by a tick do not reach the next whole
        // second.
        const uint64_t base = unix_of(wall) / 3 * 3 + 300;
        wall = SystemTime(seconds(base + c.first));
        tx.send({"/opt/wechat", InboxSource::wechat});
        tick();
        wall = SystemTime(seconds(base + c.second));
        tx.send({"/opt/wechat", InboxSource::wechat});
        tick();
        EXPECT_EQ(app->messages.inbox.messages.size(), c.messages);
        EXPECT_EQ(app->messages.inbox.messages.front().title, "有新消息");
        // When both flashes share a bucket, the key of the second time equals that of the first,
        // so this holds for merged messages too.
        EXPECT_EQ(app->messages.inbox.messages.front().key, flash_key("wechat", base + c.second));
    }
}

TEST_F(IslandDrains, NotificationsAndMailsBecomeMessagesWithTheirStates) {
    // A blank title, even one of spaces only, is replaced: by "QQ 新消息" for the qq source, and by
    // the app name plus "通知" for system. In the second row `qq_flag` is off, so a QQ toast is
    // filed under system and takes the system wording.
    struct Case {
        bool qq_flag;
        InboxEvent::Toast toast;
        InboxSource source;
        const char* title;
    } cases[] = {
        {true, {"", "hi", "QQ", "qq", 1, true}, InboxSource::qq, "QQ 新消息"},
        {false, {"  ", "hi", "QQ", "qq", 2, true}, InboxSource::system, "QQ 通知"},
        {true, {"Alice", "hi", "QQ", "qq", 3, true}, InboxSource::qq, "Alice"},
        {true, {"", "x", "Calendar", "cal", 4, false}, InboxSource::system, "Calendar 通知"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        make();
        auto [tx, rx] = make_unbounded_channel<InboxEvent::Toast>();
        auto& n = app->workers.inbox_listeners.notification.emplace();
        n.receiver = std::move(rx);
        // The state sits in a shared slot beside the channel, and the tick copies it into the
        // inbox record. The qq source takes it only while its flag is on and otherwise reads off.
        n.toast_state = std::make_shared<StateSlot>(SourceState::connected());
        n.qq_flag = c.qq_flag;
        n.system_flag = true;
        tx.send(c.toast);
        tick();
        ASSERT_EQ(app->messages.inbox.messages.size(), 1u);
        const InboxMessage& m = app->messages.inbox.messages.front();
        EXPECT_EQ(m.source, c.source);
        EXPECT_EQ(m.title, c.title);
        EXPECT_EQ(m.extra, c.toast.app_name);
        // App id and notification id together form the key, so the first row gives "toast-qq-1".
        EXPECT_EQ(m.key, fmt::format("toast-{}-{}", c.toast.app_id, c.toast.notification_id));
        EXPECT_EQ(app->messages.inbox.status_of(InboxSource::system)->state,
                  SourceState::connected());
        EXPECT_EQ(app->messages.inbox.status_of(InboxSource::qq)->state.tag,
                  c.qq_flag ? SourceState::Tag::connected : SourceState::Tag::off);
    }

    make();
    auto [tx, rx] = make_unbounded_channel<InboxEvent::Mail>();
    auto& mail = app->workers.inbox_listeners.mail.emplace();
    mail.receiver = std::move(rx);
    // A failed source state does not hold back mails already queued; both still arrive below.
    mail.mail_state = std::make_shared<StateSlot>(SourceState::failed("登录失败"));
    // A subject of blanks counts as empty and gets the standard title, with the sender as the
    // body. The newest message comes first, so this mail ends at index 1.
    tx.send({"42", "bob@example.com", " \t "});
    tx.send({"43", "eve@example.com", "Invoice"});
    tick();
    ASSERT_EQ(app->messages.inbox.messages.size(), 2u);
    EXPECT_EQ(app->messages.inbox.messages[1].title, "新邮件");
    EXPECT_EQ(app->messages.inbox.messages[1].body, "bob@example.com");
    EXPECT_EQ(app->messages.inbox.messages[1].key, "mail-42");
    EXPECT_EQ(app->messages.inbox.messages[0].title, "Invoice");
    EXPECT_EQ(app->messages.inbox.status_of(InboxSource::mail)->state,
              SourceState::failed("登录失败"));
    // The same state again is no change of the record.
    const uint64_t revision = app->messages.inbox.revision;
    tick();
    EXPECT_EQ(app->messages.inbox.revision, revision);
}

}  // namespace
}  // namespace doz::dozada::testing
