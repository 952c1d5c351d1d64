/*
 * Starts named threads and turns their uncaught exceptions, terminate calls and fatal signals into
 * panic reports. They all go through report_panic, which adds the thread's name and hands the text
 * to the installed reporter or else to stderr. A standard exception leaving a spawned body ends
 * only that thread, while terminate ends the process. A Worker holds the stop flag it shares with
 * its detached thread, and an optional waker.
 */
#include "doz/thread.hpp"

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "doz/os/threads.hpp"

namespace doz {
namespace {

std::mutex g_reporter_mu;
PanicReporter g_reporter;  // guarded by g_reporter_mu

// Set once a fatal path (terminate, signal) has reported, so that the abort that
// follows a terminate is not reported a second time.
std::atomic<bool> g_fatal_reported{false};

thread_local std::string t_name;
// Kept apart from t_name because a name may be set to empty, which describe shows as <unnamed>; a
// thread that was never named counts as main.
thread_local bool t_named = false;
thread_local bool t_reporting = false;

const std::string kMainName = "main";

void deliver(const std::string& description) {
    PanicReporter reporter;
    {
        // The reporter is copied under the lock and called outside it, so it may itself call
        // set_panic_reporter without a deadlock.
        std::lock_guard lock(g_reporter_mu);
        reporter = g_reporter;
    }
    if (reporter) {
        try {
            reporter(description);
            return;
        } catch (...) {
            // A reporter that fails leaves the default line below.
        }
    }
    std::string line = fmt::format("PANIC: {}\n", description);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string describe(std::string_view message) {
    const std::string& name = current_thread_name();
    return fmt::format("thread '{}' panicked: {}", name.empty() ? "<unnamed>" : name, message);
}

std::string current_exception_text() {
    std::exception_ptr ep = std::current_exception();
    if (!ep)
        return "terminate called without an active exception";
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

[[noreturn]] void on_terminate() {
    if (!g_fatal_reported.exchange(true))
        report_panic(current_exception_text());
    std::abort();
}

void on_fatal_signal(const char* signal_name) {
    // Best effort: the process is going down, so the reporter's allocation and file
    // writes are tolerated here.
    if (!g_fatal_reported.exchange(true))
        report_panic(fmt::format("fatal signal {}", signal_name));
}

}  // namespace

void set_panic_reporter(PanicReporter reporter) {
    std::lock_guard lock(g_reporter_mu);
    g_reporter = std::move(reporter);
}

void report_panic(std::string_view message) {
    if (t_reporting)
        return;  // a panic inside the reporter itself
    t_reporting = true;
    // Nothing may escape from here: callers include the terminate handler and the catch blocks of
    // spawned threads, where another exception would end the process.
    try {
        deliver(describe(message));
    } catch (...) {
    }
    t_reporting = false;
}

void install_panic_hooks() {
    std::set_terminate(on_terminate);
    os::install_fatal_signal_handler(on_fatal_signal);
}

const std::string& current_thread_name() {
    return t_named ? t_name : kMainName;
}

void set_current_thread_name(std::string name) {
    if (!name.empty())
        os::set_os_thread_name(name);
    t_name = std::move(name);
    t_named = true;
}

Result<std::thread> spawn_joinable(std::string name, std::function<void()> body) {
    try {
        // name is copied, not moved, because the handler below still needs it when the thread
        // cannot be started.
        return std::thread([name, body = std::move(body)]() mutable {
            set_current_thread_name(name);
            // An alternate signal stack belongs to one thread, so each sets up its own; without it
            // the handler could not run after a stack overflow.
            os::prepare_thread_signal_stack();
            try {
                body();
            } catch (abi::__forced_unwind&) {
                throw;  // thread cancellation must unwind
            } catch (const std::exception& e) {
                report_panic(e.what());
            } catch (...) {
                report_panic("unknown exception");
            }
        });
    } catch (const std::system_error& e) {
        return fail(Error::from_os(
            e.code().value(), fmt::format("start thread {}", name.empty() ? "<unnamed>" : name)));
    }
}

Status spawn_named(std::string name, std::function<void()> body) {
    auto t = DOZ_TRY(spawn_joinable(std::move(name), std::move(body)));
    t.detach();
    return {};
}

Worker& Worker::operator=(Worker&& o) noexcept {
    if (this != &o) {
        // The old thread must be told to stop before its flag is replaced, as this object could
        // not reach it afterwards.
        stop();
        stop_ = std::move(o.stop_);
        waker_ = std::move(o.waker_);
    }
    return *this;
}

// Only asks: the thread is detached and may still run after the return. The flag is set before the
// waker is called, so that a woken body finds it set. A second call does nothing.
void Worker::stop() {
    if (!stop_)
        return;
    stop_->store(true);
    if (waker_)
        waker_();
    stop_.reset();
    waker_ = {};
}

Result<Worker> spawn_worker(std::string name, std::function<void(const StopFlag&)> body,
                            std::function<void()> waker) {
    // Shared ownership keeps the flag alive for whichever of the Worker and the thread lasts
    // longer.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    DOZ_TRYV(spawn_named(std::move(name), [flag, body = std::move(body)] { body(flag); }));
    return Worker(flag, std::move(waker));
}

}  // namespace doz
