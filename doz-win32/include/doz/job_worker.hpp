#pragma once
// A worker thread that does jobs one at a time, in the order they are sent, and hands
// each result back through a second channel.
//
// spawn_job_worker<Job, Done>(name, work) starts the thread `name` (see spawn_worker)
// and returns both channel ends with the thread's handle:
// - the thread waits for a job, calls work(job) and sends the result; after each result
//   is queued it calls `wake` (may be empty), so a waker never runs ahead of its result;
// - the thread ends when the job sender is gone (after the jobs still queued), when the
//   result receiver is gone (at its next result), when the handle is dropped (within the
//   half second it waits for a job at a time), or when `work` throws (reported as a
//   panic). Either way the result receiver then sees "disconnected";
// - `capacity` bounds both channels (kUnbounded: neither blocks the sender).
//
// The thread is detached like every spawn_worker thread: the handle never joins it, and
// a job under way when the owner goes finishes on its own.
//
// Threads: the owner keeps the JobWorker on its thread; `work` and `wake` run on the
// worker.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "doz/channel.hpp"
#include "doz/error.hpp"
#include "doz/thread.hpp"

namespace doz {

template <class Job, class Done>
struct JobWorker {
    Sender<Job> jobs;
    Receiver<Done> done;
    Worker worker;
};

template <class Job, class Done>
Result<JobWorker<Job, Done>> spawn_job_worker(std::string name, std::function<Done(Job)> work,
                                              std::size_t capacity = kUnbounded,
                                              std::function<void()> wake = {}) {
    auto [job_tx, job_rx] = make_channel<Job>(capacity);
    auto [done_tx, done_rx] = make_channel<Done>(capacity);
    // std::function wants a copyable body: the receiver is shared with it.
    auto body = [rx = std::make_shared<Receiver<Job>>(std::move(job_rx)), tx = std::move(done_tx),
                 work = std::move(work), wake = std::move(wake)](const StopFlag& stop) mutable {
        while (!stop->load()) {
            // The wait is bounded so that a dropped handle is noticed without a waker.
            Received<Job> got = rx->recv_timeout(std::chrono::milliseconds(500));
            if (got.status == RecvStatus::disconnected)
                return;
            if (!got)
                continue;
            Done done = work(std::move(*got.value));
            got.value.reset();
            if (!tx.send(std::move(done)))
                return;
            if (wake)
                wake();
        }
    };
    Worker worker = DOZ_TRY(spawn_worker(std::move(name), std::move(body)));
    return JobWorker<Job, Done>{std::move(job_tx), std::move(done_rx), std::move(worker)};
}

}  // namespace doz
