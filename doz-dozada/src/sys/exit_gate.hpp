#pragma once
// The stop of a worker thread that owns a display or bus connection. The handle stops
// the worker and waits (bounded) until the worker has closed its connection; when the
// wait runs out the worker is abandoned and leaves its connection open, because the
// process may be exiting by then and closing a connection under the exit crashes.
//
// Threads: the worker calls nap() and leave(), the handle calls stop_and_wait(); both
// share the gate through a shared_ptr.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace doz::dozada {

class ExitGate {
  public:
    static constexpr std::chrono::milliseconds kStopWait{3000};

    // Worker: sleeps `d` or until the handle stops the gate; true when stopped.
    bool nap(std::chrono::milliseconds d) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, d, [&] { return stopped_; });
    }

    // Worker, once, as it ends: closes `conn` unless the handle gave up waiting.
    template <class T>
    void leave(std::unique_ptr<T>& conn) {
        std::unique_lock lk(mu_);
        if (abandoned_) {
            (void)conn.release();
        } else {
            lk.unlock();
            conn.reset();
            lk.lock();
        }
        left_ = true;
        cv_.notify_all();
    }
    void leave() {
        std::unique_ptr<int> none;
        leave(none);
    }

    // Handle: stops the gate, calls `wake` and waits at most `limit` for leave(). False
    // when the worker was abandoned.
    template <class Wake>
    bool stop_and_wait(Wake wake, std::chrono::milliseconds limit = kStopWait) {
        std::unique_lock lk(mu_);
        stopped_ = true;
        cv_.notify_all();
        lk.unlock();
        wake();
        lk.lock();
        if (cv_.wait_for(lk, limit, [&] { return left_; }))
            return true;
        abandoned_ = true;
        return false;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopped_ = false;    // guarded by mu_
    bool left_ = false;       // guarded by mu_
    bool abandoned_ = false;  // guarded by mu_
};

}  // namespace doz::dozada
