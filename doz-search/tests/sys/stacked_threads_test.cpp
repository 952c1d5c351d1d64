// Threads on stacks of one mapping: each slot runs once on a thread of its own, a deep
// frame fits, and a body waiting for the stop is ended by the owner's end.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "sys/stacked_threads.hpp"

namespace doz::search::sys {
namespace {

TEST(StackedThreads, EverySlotRunsOnceOnItsOwnThreadAndJoinWaitsForAll) {
    std::mutex m;
    std::multiset<unsigned> slots;
    std::set<std::thread::id> ids;
    std::atomic<int> done{0};
    StackedThreads threads(13, [&](unsigned slot, std::stop_token) {
        // A frame of some size on each stack at once.
        std::array<char, 64 << 10> frame;
        std::memset(frame.data(), static_cast<int>(slot), frame.size());
        std::lock_guard lock(m);
        slots.insert(static_cast<unsigned char>(frame.back()));
        ids.insert(std::this_thread::get_id());
        ++done;
    });
    threads.join();
    EXPECT_EQ(threads.started(), 13u);
    EXPECT_EQ(done.load(), 13);
    EXPECT_EQ(slots, (std::multiset<unsigned>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(ids.size(), 13u);
    EXPECT_FALSE(ids.contains(std::this_thread::get_id()));
    threads.join();  // a second join has nothing to wait for
}

TEST(StackedThreads, TheOwnersEndStopsBodiesThatWaitForIt) {
    std::atomic<int> running{0}, ended{0};
    {
        StackedThreads threads(3, [&](unsigned, std::stop_token stop) {
            ++running;
            while (!stop.stop_requested())
                std::this_thread::yield();
            ++ended;
        });
        while (running.load() < 3)
            std::this_thread::yield();
    }
    EXPECT_EQ(ended.load(), 3);
}

}  // namespace
}  // namespace doz::search::sys
