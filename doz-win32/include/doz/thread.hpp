#pragma once
// Named threads whose escaping exceptions become the program's "PANIC: {}" line.
//
// Each program installs its panic reporter once at start (set_panic_reporter): a
// function given the panic description that writes "[tag] PANIC: {description}" to its
// panic log. spawn_named runs a body inside a wrapper that names the thread (the kernel
// gets the name cut to 15 bytes; current_thread_name() keeps the whole name for logs)
// and turns an escaping exception into one report; only that thread ends. Threads are
// detached: nobody joins them, the process exit ends them. spawn_joinable hands the same
// thread to an owner that stops and joins it.
//
// A Worker handle owns the stop flag it shares with its thread: destroying the handle
// sets the flag and calls the waker (which nudges a thread blocked in a wait).
//
// Threads: every function may be called from any thread.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "doz/error.hpp"

namespace doz {

// Given the description "thread '{name}' panicked: {message}".
using PanicReporter = std::function<void(std::string_view description)>;

// Replaces the process-wide reporter. Without one, reports go to standard error as
// "PANIC: {description}\n".
void set_panic_reporter(PanicReporter reporter);
// Reports a panic of the calling thread with `message` (the description names the
// thread). Never throws; a reporter that throws is ignored.
void report_panic(std::string_view message);

// std::terminate and the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// report through the reporter and then end the process as before.
void install_panic_hooks();

// The full name given to spawn_named for this thread ("main" on a thread that was not
// started by it and never named).
const std::string& current_thread_name();
// Names the calling thread (for the main thread and threads started elsewhere).
void set_current_thread_name(std::string name);

// Starts a detached thread named `name` ("" for an unnamed thread) running `body`.
// Fails only when the thread cannot be created.
Status spawn_named(std::string name, std::function<void()> body);
// The same thread, not detached: the caller joins it.
Result<std::thread> spawn_joinable(std::string name, std::function<void()> body);

// The stop flag shared by a worker thread and its handle.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

class Worker {
  public:
    Worker() = default;
    Worker(StopFlag stop, std::function<void()> waker)
        : stop_(std::move(stop)), waker_(std::move(waker)) {}
    Worker(Worker&&) noexcept = default;
    Worker& operator=(Worker&& o) noexcept;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { stop(); }

    // Sets the stop flag and wakes the thread; later calls do nothing.
    void stop();
    bool running() const { return stop_ != nullptr; }

  private:
    StopFlag stop_;
    std::function<void()> waker_;
};

// Starts a named thread running body(stop_flag) and returns its handle. `waker` (may be
// empty) is called on the handle's destruction after the flag is set.
Result<Worker> spawn_worker(std::string name, std::function<void(const StopFlag&)> body,
                            std::function<void()> waker = {});

}  // namespace doz
