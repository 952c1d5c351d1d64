/*
 * Checks how named threads start, fail and stop, and what is written when one fails. Threads pass
 * their results back over channels, and waits on them carry a time limit so that a lost message
 * fails the test instead of hanging it. The panic reporter is state of the whole process: tests
 * set it and the fixture clears it. Failures that end the process run in death tests, which match
 * the line a child process writes to stderr.
 */
#include "doz/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "doz/ahead.hpp"
#include "doz/channel.hpp"

namespace doz {
namespace {

using std::chrono::milliseconds;

// A reporter may hold a channel sender of the test that set it, so it is dropped after each test
// and cannot receive the next one's panics.
class ThreadTest : public ::testing::Test {
  protected:
    void TearDown() override { set_panic_reporter({}); }
};

TEST_F(ThreadTest, PanicInANamedThreadIsReportedAndOnlyThatThreadEnds) {
    auto [tx, rx] = make_unbounded_channel<std::string>();
    // The init-capture gives the lambda its own sender. The view is copied into a string because
    // the text is read later, on the receiving side.
    set_panic_reporter([tx = tx](std::string_view d) mutable { tx.send(std::string(d)); });

    ASSERT_TRUE(spawn_named("doz-island-metrics", [] { throw std::runtime_error("boom"); }));
    auto line = rx.recv_timeout(milliseconds(5000));
    ASSERT_EQ(line.status, RecvStatus::value);
    EXPECT_EQ(*line.value, "thread 'doz-island-metrics' panicked: boom");

    // An int has no what() to quote and the name is empty, so both fallback texts show up in one
    // line.
    ASSERT_TRUE(spawn_named("", [] { throw 42; }));
    line = rx.recv_timeout(milliseconds(5000));
    ASSERT_EQ(line.status, RecvStatus::value);
    EXPECT_EQ(*line.value, "thread '<unnamed>' panicked: unknown exception");

    // The process lives on: another thread runs normally.
    auto [done_tx, done_rx] = make_channel<int>(1);
    ASSERT_TRUE(spawn_named("after", [tx = done_tx]() mutable { tx.send(7); }));
    EXPECT_EQ(done_rx.recv_timeout(milliseconds(5000)).value, 7);
}

TEST_F(ThreadTest, AheadRunsOnItsOwnThreadOnceAndOnTheTakerAfterAPanic) {
    std::atomic<int> runs{0};
    // With fail set, the body throws just on the thread named doz-ahead, so the same body succeeds
    // when the taker runs it.
    auto on = [&](bool fail) {
        return [&runs, fail] {
            ++runs;
            if (fail && current_thread_name() == "doz-ahead")
                throw std::runtime_error("lost");
            return current_thread_name();
        };
    };
    Ahead<std::string> ahead("doz-ahead", on(false));
    EXPECT_TRUE(ahead.pending());
    EXPECT_EQ(ahead.take(), "doz-ahead");
    EXPECT_FALSE(ahead.pending());
    EXPECT_EQ(runs.load(), 1);

    // The value a panicking thread never gave is worked out by the taker.
    set_panic_reporter([](std::string_view) {});
    Ahead<std::string> lost("doz-ahead", on(true));
    EXPECT_EQ(lost.take(), current_thread_name());
    // One run from the first Ahead, then two here: the one that threw and the taker's own, 1 + 2 =
    // 3.
    EXPECT_EQ(runs.load(), 3);

    // Dropped untaken: the destructor waits for the body, which outlives nothing.
    std::atomic<bool> done{false};
    {
        Ahead<int> dropped("doz-ahead", [&done] {
            // The sleep keeps the body running when the scope ends; without a wait in the
            // destructor, done would still be false below.
            std::this_thread::sleep_for(milliseconds(20));
            done = true;
            return 1;
        });
    }
    EXPECT_TRUE(done.load());
}

TEST_F(ThreadTest, FullNameForLogsAndCutNameForTheKernel) {
    auto [tx, rx] = make_channel<std::pair<std::string, std::string>>(1);
    ASSERT_TRUE(spawn_named("doz-island-api-conn", [tx = tx]() mutable {
        // Linux keeps 16 bytes for a thread name, NUL included, so this 19-byte name loses "conn".
        char kernel[32] = {};
        pthread_getname_np(pthread_self(), kernel, sizeof kernel);
        tx.send({current_thread_name(), kernel});
    }));
    auto names = rx.recv_timeout(milliseconds(5000));
    ASSERT_EQ(names.status, RecvStatus::value);
    EXPECT_EQ(names.value->first, "doz-island-api-conn");
    EXPECT_EQ(names.value->second, "doz-island-api-");  // 15 bytes
}

TEST_F(ThreadTest, DroppingTheWorkerSetsTheStopFlagAndWakes) {
    auto [wake_tx, wake_rx] = make_unbounded_channel<int>();
    auto [done_tx, done_rx] = make_channel<int>(1);
    auto worker = spawn_worker(
        "doz-island-clip",
        [rx = std::make_shared<Receiver<int>>(std::move(wake_rx)),
         tx = done_tx](const StopFlag& stop) mutable {
            // Blocks until woken; only the stop flag ends the loop.
            while (!stop->load())
                rx->recv_timeout(milliseconds(60000));
            tx.send(1);
        },
        [tx = wake_tx]() mutable { tx.send(0); });
    ASSERT_TRUE(worker);
    EXPECT_EQ(done_rx.recv_timeout(milliseconds(50)).status, RecvStatus::timeout);
    { Worker gone = std::move(*worker); }
    // The body sleeps up to 60 s a round, so an answer within 5 s shows that the wake arrived. The
    // flag must be set before the wake: the other way round, the loop could test a false flag and
    // go back to sleep.
    EXPECT_EQ(done_rx.recv_timeout(milliseconds(5000)).value, 1);
}

// A string_view need not end in NUL, hence the explicit precision.
void stderr_reporter(std::string_view d) {
    std::fprintf(stderr, "[t] PANIC: %.*s\n", static_cast<int>(d.size()), d.data());
}

TEST_F(ThreadTest, TerminateAndFatalSignalsWriteThePanicLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            set_panic_reporter(stderr_reporter);
            install_panic_hooks();
            std::terminate();
        },
        "\\[t\\] PANIC: thread 'main' panicked: terminate called without an active exception");
    EXPECT_DEATH(
        {
            set_panic_reporter(stderr_reporter);
            install_panic_hooks();
            std::raise(SIGABRT);
        },
        "\\[t\\] PANIC: thread 'main' panicked: fatal signal SIGABRT");
}

volatile bool g_deeper = true;  // keeps the compiler from proving the recursion endless

// The volatile array makes each frame take over 512 bytes, and the read of pad[0] after the call
// keeps the recursion from becoming a loop that uses no stack.
int recurse(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    return g_deeper ? recurse(depth + 1) + pad[0] : 0;
}

TEST_F(ThreadTest, StackOverflowInANamedThreadIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The long sleep keeps the child's main thread alive until the signal in the other thread ends
    // the process; returning early would count as no death.
    EXPECT_DEATH(
        {
            set_panic_reporter(stderr_reporter);
            install_panic_hooks();
            (void)spawn_named("deep", [] { recurse(0); });
            std::this_thread::sleep_for(std::chrono::seconds(30));
        },
        "\\[t\\] PANIC: thread 'deep' panicked: fatal signal SIGSEGV");
}

}  // namespace
}  // namespace doz
