#include "doz/job_worker.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace doz {
namespace {

using std::chrono::milliseconds;

// Long enough for a loaded machine; a passing test never waits it out.
constexpr milliseconds kWait{60000};

struct Answer {
    int value = 0;
    std::string thread;
};

// Waits for the next result; nothing once the worker has ended.
std::optional<Answer> next(Receiver<Answer>& done) {
    Received<Answer> got = done.recv_timeout(kWait);
    EXPECT_NE(got.status, RecvStatus::timeout);
    return std::move(got.value);
}

TEST(JobWorker, DoesJobsInOrderOnItsThreadAndWakesAfterEachResult) {
    auto [wake_tx, wake_rx] = make_unbounded_channel<int>();
    auto w = spawn_job_worker<int, Answer>(
        "doz-test-jobs",
        [](int job) {
            return Answer{job * 10, current_thread_name()};
        },
        kUnbounded, [tx = wake_tx]() mutable { tx.send(0); });
    ASSERT_TRUE(w);
    for (int i = 1; i <= 20; ++i)
        ASSERT_TRUE(w->jobs.send(i));
    for (int i = 1; i <= 20; ++i) {
        ASSERT_EQ(wake_rx.recv_timeout(kWait).status, RecvStatus::value) << i;
        // The wake comes after its result is queued: no wait is needed to take it.
        Received<Answer> got = w->done.try_recv();
        ASSERT_EQ(got.status, RecvStatus::value) << i;
        EXPECT_EQ(got.value->value, i * 10);
        EXPECT_EQ(got.value->thread, "doz-test-jobs");
    }
}

TEST(JobWorker, EndsWhenItsJobSenderOrItsHandleGoesOrAJobThrows) {
    enum class End { sender_dropped, handle_dropped, job_throws };
    struct Case {
        End end;
        int queued;  // jobs sent before the end; their results still come back
    } cases[] = {{End::sender_dropped, 5}, {End::handle_dropped, 0}, {End::job_throws, 3}};
    auto [panic_tx, panic_rx] = make_unbounded_channel<std::string>();
    set_panic_reporter([tx = panic_tx](std::string_view d) mutable { tx.send(std::string(d)); });
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.end));
        auto w = spawn_job_worker<int, Answer>("doz-test-end", [](int job) {
            if (job < 0)
                throw std::runtime_error("bad job");
            return Answer{job, {}};
        });
        ASSERT_TRUE(w);
        for (int i = 0; i < c.queued; ++i)
            ASSERT_TRUE(w->jobs.send(i));
        Sender<int> jobs = std::move(w->jobs);
        switch (c.end) {
            case End::sender_dropped:
                jobs = Sender<int>();
                break;
            case End::handle_dropped:
                w->worker = Worker();
                break;
            case End::job_throws:
                ASSERT_TRUE(jobs.send(-1));
                break;
        }
        for (int i = 0; i < c.queued; ++i) {
            std::optional<Answer> r = next(w->done);
            ASSERT_TRUE(r) << i;
            EXPECT_EQ(r->value, i);
        }
        // The thread has ended: its result sender is gone although `jobs` may live on.
        EXPECT_EQ(w->done.recv_timeout(kWait).status, RecvStatus::disconnected);
        if (c.end == End::job_throws) {
            Received<std::string> line = panic_rx.recv_timeout(kWait);
            ASSERT_EQ(line.status, RecvStatus::value);
            EXPECT_EQ(*line.value, "thread 'doz-test-end' panicked: bad job");
        }
    }
    set_panic_reporter({});
}

}  // namespace
}  // namespace doz
