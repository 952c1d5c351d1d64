// Quick-search scheduling with a recording starter and a hand-driven clock; the panel
// action tags.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/panel_action.hpp"
#include "passes/quick_search_poll.hpp"

namespace doz::dozada {
namespace {

using namespace std::chrono_literals;

// The tab's quick search, with a starter that records each start.
struct SearchFixture : QuickSearch {
    // The clock moves only when a test adds to it, so a limit can be hit to the millisecond
    // without sleeping.
    Instant now = Instant{} + 50h;
    struct Started {
        std::string query;
        uint64_t limit;
        Sender<SearchOutcome> tx;
    };
    // Holds each sender so its channel stays open; a test answers a search later by sending
    // through `tx`.
    std::vector<Started> started;
    // The lambda captures `this`, so a copied or moved fixture would still record into the one it
    // came from. Each test therefore works on its own local fixture in place.
    SearchStarter starter = [this](Sender<SearchOutcome> tx, std::string q, uint64_t limit) {
        started.push_back({std::move(q), limit, std::move(tx)});
        return Status{};
    };

    // Replaces the whole input and reports the edit at the current `now`. It does not poll, so a
    // search starts only at a later `poll()`.
    void type(std::string text) {
        input = std::move(text);
        search_query_edited(*this, now);
    }
    // True when the poll took a result or timed the search out; a dropped result gives false.
    bool poll() { return poll_quick_search(*this, now, starter); }
    static SearchOutcome outcome(std::string q, size_t n) {
        SearchOutcome o;
        o.query = std::move(q);
        for (size_t i = 0; i < n; ++i)
            o.hits.push_back(
                FileHit{fmt::format("/d/f{}", i), fmt::format("f{}", i), "/d", {}, {}});
        o.index_age_secs = 12;
        return o;
    }
};

TEST(QuickSearch, StartsOnceAfterTheQueryRestsFor300ms) {
    SearchFixture f;
    f.type("a");
    f.now += 100ms;
    f.type("ab");
    f.now += 100ms;
    f.type("abc");
    // The edits fall at 0, 100 and 200 ms, and each restarts the wait. This poll is at 499 ms, 299
    // after the last edit; the next, at 500 ms, starts the search.
    f.now += 299ms;
    f.poll();
    EXPECT_TRUE(f.started.empty());
    f.now += 1ms;
    f.poll();
    ASSERT_EQ(f.started.size(), 1u);
    EXPECT_EQ(f.started[0].query, "abc");
    EXPECT_EQ(f.started[0].limit, 50u);
    EXPECT_EQ(f.pending, "abc");
    EXPECT_EQ(f.started_at, f.now);
    EXPECT_FALSE(f.edited_at);
    // The start used up the edit, so polling again while the answer is still awaited starts
    // nothing.
    f.now += 1s;
    f.poll();
    EXPECT_EQ(f.started.size(), 1u);
}

TEST(QuickSearch, QueriesThatStartNothing) {
    struct Case {
        const char* name;
        std::string input;
        std::string last_query;
    };
    const Case cases[] = {
        {"one character", "a", ""},
        {"one character in blanks", "  汉 ", ""},
        {"the query shown", "report", "report"},
        {"the query shown, with blanks", "  report\t", "report"},
        {"blanks only", "   ", ""},
    };
    for (const Case& c : cases) {
        SearchFixture f;
        f.last_query = c.last_query;
        f.input = c.input;
        // Set directly instead of through `type()`, so that `search_query_edited` cannot touch
        // `last_query` and the poll alone decides.
        f.edited_at = f.now;
        f.now += 1s;
        f.poll();
        EXPECT_TRUE(f.started.empty()) << c.name;
        EXPECT_FALSE(f.edited_at) << c.name;  // the edit is used up either way
    }
    // Length counts characters after trimming, not bytes: one 汉 is three bytes and too short,
    // while two such characters are enough.
    SearchFixture f;
    f.type("汉字");
    f.now += 300ms;
    f.poll();
    EXPECT_EQ(f.started.size(), 1u) << "two characters of three bytes each";
}

TEST(QuickSearch, OnlyTheAwaitedResultIsTaken) {
    SearchFixture f;
    f.type("abc");
    f.now += 300ms;
    f.poll();
    ASSERT_EQ(f.started.size(), 1u);
    // The outcome waits in the channel until the next poll, which takes it because its query
    // equals `pending`.
    f.started[0].tx.send(f.outcome("abc", 3));
    EXPECT_TRUE(f.poll());
    EXPECT_EQ(f.hits.size(), 3u);
    EXPECT_EQ(f.last_query, "abc");
    EXPECT_EQ(f.index_age_secs, 12u);
    EXPECT_FALSE(f.error);
    EXPECT_FALSE(f.pending);
    EXPECT_FALSE(f.started_at);
    EXPECT_FALSE(f.rx);

    // A result for another query is dropped; the receiver goes with it.
    f.type("abd");
    f.now += 300ms;
    f.poll();
    ASSERT_EQ(f.started.size(), 2u);
    f.started[1].tx.send(f.outcome("zzz", 1));
    EXPECT_FALSE(f.poll());
    EXPECT_EQ(f.hits.size(), 3u);
    EXPECT_EQ(f.pending, "abd");
    EXPECT_FALSE(f.rx);
    // Of several messages the last counts.
    SearchFixture g;
    g.type("xy");
    g.now += 300ms;
    g.poll();
    g.started[0].tx.send(g.outcome("xy", 1));
    g.started[0].tx.send(g.outcome("xy", 2));
    // A single poll drains both messages, so the two hits of the second replace the one of the
    // first.
    g.poll();
    EXPECT_EQ(g.hits.size(), 2u);
}

TEST(QuickSearch, EditsDuringASearchWaitForItThenSearchTheLatest) {
    SearchFixture f;
    f.type("abc");
    f.now += 300ms;
    f.poll();
    f.type("abcd");
    // The edit has rested long enough, but "abc" is still awaited, so the start is held back and
    // the edit is kept.
    f.now += 1s;
    f.poll();
    EXPECT_EQ(f.started.size(), 1u);
    f.started[0].tx.send(f.outcome("abc", 1));
    // One poll does both steps: it takes the "abc" result, then starts "abcd", whose 300 ms have
    // long passed.
    f.poll();
    ASSERT_EQ(f.started.size(), 2u);
    EXPECT_EQ(f.started[1].query, "abcd");

    // Adding and deleting a letter after a result: no second search.
    SearchFixture g;
    g.type("word");
    g.now += 300ms;
    g.poll();
    g.started[0].tx.send(g.outcome("word", 1));
    g.poll();
    g.type("words");
    g.now += 100ms;
    g.type("word");
    // "words" stood for only 100 ms, and the rested text equals `last_query` again, so the poll
    // has nothing new to search.
    g.now += 300ms;
    g.poll();
    EXPECT_EQ(g.started.size(), 1u);
}

TEST(QuickSearch, SilentSearchTimesOutAfterSixSeconds) {
    SearchFixture f;
    // An earlier hit, there to show that a time-out leaves the shown results alone.
    f.hits = {FileHit{"/old", "old", "/", {}, {}}};
    f.type("abc");
    f.now += 300ms;
    f.poll();
    const Instant started = f.now;
    // The six seconds run from the start of the search, not from the edit, and the limit is
    // inclusive: 5999 ms still waits, 6000 ms ends it.
    f.now = started + 5999ms;
    EXPECT_FALSE(f.poll());
    EXPECT_TRUE(f.pending);
    f.now = started + 6s;
    EXPECT_TRUE(f.poll());
    EXPECT_EQ(f.error, "文件检索超时");
    // The timed-out query counts as the last one, so the same text is not searched again by
    // itself.
    EXPECT_EQ(f.last_query, "abc");
    EXPECT_EQ(f.hits.size(), 1u);
    EXPECT_FALSE(f.pending);
    EXPECT_FALSE(f.rx);
    // A late result finds no receiver; a new edit searches again.
    EXPECT_FALSE(f.started[0].tx.send(f.outcome("abc", 2)));
    f.type("abcd");
    f.now += 300ms;
    f.poll();
    EXPECT_EQ(f.started.size(), 2u);
}

TEST(QuickSearch, StarterThatFailsEndsInTheTimeOut) {
    SearchFixture f;
    // The sender is destroyed when this starter returns, so no result can arrive. The failure is
    // not reported at once: the query stays pending until the time-out sets the error.
    f.starter = [](Sender<SearchOutcome>, std::string, uint64_t) -> Status {
        return fail(ErrorKind::other, "no thread");
    };
    f.type("abc");
    f.now += 300ms;
    f.poll();
    EXPECT_EQ(f.pending, "abc");
    f.now += 6s;
    f.poll();
    EXPECT_EQ(f.error, "文件检索超时");
}

TEST(QuickSearch, ShortQueryEditClearsTheResults) {
    SearchFixture f;
    f.type("abc");
    f.now += 300ms;
    f.poll();
    f.started[0].tx.send(f.outcome("abc", 2));
    f.poll();
    f.type("abcd");  // two or more: the hits stay until the next search completes
    EXPECT_EQ(f.hits.size(), 2u);
    // Brings a second search into flight, so the short edit below has a pending query, a start
    // time and a receiver to clear.
    f.now += 300ms;
    f.poll();
    // The clearing happens in the edit itself, with no poll in between. Dropping the receiver also
    // abandons the running search, which is why the send at the end fails.
    f.type("a");
    EXPECT_TRUE(f.hits.empty());
    EXPECT_FALSE(f.index_age_secs);
    EXPECT_FALSE(f.error);
    EXPECT_TRUE(f.last_query.empty());
    EXPECT_FALSE(f.pending);
    EXPECT_FALSE(f.started_at);
    EXPECT_FALSE(f.rx);
    EXPECT_TRUE(f.edited_at);
    EXPECT_FALSE(f.started[1].tx.send(f.outcome("abcd", 1)));
}

TEST(PanelAction, TagsFollowTheDeclaredOrder) {
    using namespace action;
    const std::pair<PanelAction, size_t> cases[] = {
        {Collapse{}, 0},
        {SelectTab{PanelTab::Live}, 1},
        {AddTask{}, 2},
        {ToggleTaskDone{1}, 3},
        {SetCurrentTask{1}, 4},
        {DeleteTask{1}, 5},
        {ExportTodayTasks{}, 6},
        {TogglePinClip{1}, 7},
        {CopyClipBack{1}, 8},
        {DeleteClip{1}, 9},
        {ClearUnpinnedClips{}, 10},
        {MarkAllRead{}, 11},
        {ClearInbox{}, 12},
        {DismissMessage{1}, 13},
        {OpenMessageSource{}, 14},
        {RunCardAction{"c"}, 15},
        {RemoveCard{"c"}, 16},
        {MediaControl{2}, 17},
        {StoreClipInLibrary{1}, 18},
        {OpenLibraryFolder{}, 19},
        {OpenPath{"/x"}, 20},
        {RevealPath{"/x"}, 21},
        {SearchQueryEdited{}, 22},
    };
    // Ties the table to the declared count: an action added without a row here fails before the
    // tags are compared.
    ASSERT_EQ(std::size(cases), kPanelActionCount);
    for (const auto& [a, tag] : cases)
        EXPECT_EQ(panel_action_tag(a), tag);
}

}  // namespace
}  // namespace doz::dozada
