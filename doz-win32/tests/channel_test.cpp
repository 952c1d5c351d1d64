/*
 * Exercises a channel from both ends: sending and receiving with and without waiting, the end of
 * the stream, and the hook that tells a polling receiver of news. Values queued before the end are
 * still handed out, and only then does the receiver see the disconnection. Several tests end a
 * side by moving it into a block-local variable, whose destruction at the closing brace drops that
 * sender or receiver at a known point.
 */
#include "doz/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace doz {
namespace {

using std::chrono::milliseconds;

TEST(Channel, BoundedTrySendAndOrder) {
    auto [tx, rx] = make_channel<int>(2);
    EXPECT_EQ(tx.try_send(1), TrySendStatus::sent);
    EXPECT_EQ(tx.try_send(2), TrySendStatus::sent);
    // With capacity 2 the third value is turned away at once and not queued, so the queue is empty
    // after 1 and 2.
    EXPECT_EQ(tx.try_send(3), TrySendStatus::full);
    EXPECT_EQ(rx.try_recv().value, 1);
    EXPECT_EQ(rx.try_recv().value, 2);
    EXPECT_EQ(rx.try_recv().status, RecvStatus::empty);
}

TEST(Channel, TimeoutWhileSendersLiveThenDisconnectedAfterDrain) {
    auto [tx, rx] = make_unbounded_channel<std::string>();
    EXPECT_EQ(rx.recv_timeout(milliseconds(10)).status, RecvStatus::timeout);

    // A copy counts as a sender of its own, so the channel stays connected until both tx and tx2
    // are gone.
    auto tx2 = tx;
    tx.send("a");
    tx2.send("b");
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.recv_timeout(milliseconds(10)).status, RecvStatus::value);  // one sender left
    { auto gone = std::move(tx2); }
    // Queued values come out before the disconnection.
    auto last = rx.recv_timeout(milliseconds(1000));
    ASSERT_EQ(last.status, RecvStatus::value);
    EXPECT_EQ(*last.value, "b");
    EXPECT_EQ(rx.recv_timeout(milliseconds(1000)).status, RecvStatus::disconnected);
    EXPECT_EQ(rx.try_recv().status, RecvStatus::disconnected);
    EXPECT_FALSE(rx.recv().has_value());
}

TEST(Channel, CloseBySenderAndByReceiver) {
    {
        auto [tx, rx] = make_channel<int>(kUnbounded);
        auto other = tx;
        tx.send(1);
        tx.close();
        // Closing through one sender ends the channel for its copies as well, yet the 1 queued
        // earlier is still received.
        EXPECT_FALSE(other.send(2));
        EXPECT_EQ(rx.recv(), 1);
        EXPECT_EQ(rx.recv_timeout(milliseconds(1000)).status, RecvStatus::disconnected);
    }
    {
        auto [tx, rx] = make_channel<int>(1);
        ASSERT_TRUE(tx.send(1));
        // A sender blocked on a full channel wakes and fails when the receiver goes.
        std::thread blocked([&tx] { EXPECT_FALSE(tx.send(2)); });
        std::this_thread::sleep_for(milliseconds(20));
        { auto gone = std::move(rx); }
        blocked.join();
        EXPECT_FALSE(tx.is_connected());
        EXPECT_EQ(tx.try_send(3), TrySendStatus::disconnected);
    }
}

// A loop that drains without waiting hears of every value and of the end, on the
// sender's thread; a hook set while something waits is called at once.
TEST(Channel, ReadyHookHearsEachSendAndTheEnd) {
    auto [tx, rx] = make_unbounded_channel<int>();
    std::atomic<int> calls{0};
    auto hook = std::make_shared<const std::function<void()>>([&calls] { ++calls; });
    rx.on_ready(hook);
    EXPECT_EQ(calls, 0) << "nothing queued yet";
    std::thread([tx]() mutable { tx.send(1); }).join();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(tx.try_send(2), TrySendStatus::sent);
    EXPECT_EQ(calls, 2);
    rx.on_ready(hook);
    EXPECT_EQ(calls, 2) << "the same hook again is no news";
    // Adding 10 instead of 1 tells the two hooks apart: 2 + 10 = 12 here, then 22 at the end.
    auto again = std::make_shared<const std::function<void()>>([&calls] { calls += 10; });
    rx.on_ready(again);
    EXPECT_EQ(calls, 12) << "a new hook hears of what is queued already";
    { auto gone = std::move(tx); }
    EXPECT_EQ(calls, 22) << "the last sender leaving is the end";
    EXPECT_EQ(rx.try_recv().value, 1);
    EXPECT_EQ(rx.try_recv().value, 2);
    EXPECT_EQ(rx.try_recv().status, RecvStatus::disconnected);

    auto [tx2, rx2] = make_channel<int>(1);
    rx2.on_ready(hook);
    tx2.close();
    EXPECT_EQ(calls, 23) << "a sender's close is the end too";
}

TEST(Channel, ManyProducersThroughABoundedChannel) {
    auto [tx, rx] = make_channel<int>(4);
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([tx = tx, p]() mutable {
            for (int i = 0; i < 500; ++i)
                tx.send(p * 1000 + i);
        });
    { auto gone = std::move(tx); }
    long long sum = 0;
    int count = 0;
    // The loop ends only when the queue is drained and no sender is left, so the test's own tx had
    // to go first; otherwise recv() would wait forever after the last value.
    while (auto v = rx.recv()) {
        sum += *v;
        ++count;
    }
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(count, 2000);
    // Each producer adds 0 to 499, which is 124750, and 500 times its base: 499000 + 3000000 =
    // 3499000 in all.
    EXPECT_EQ(sum, 4LL * (499 * 500 / 2) + 500LL * (0 + 1000 + 2000 + 3000));
}

}  // namespace
}  // namespace doz
