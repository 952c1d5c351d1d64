#include "sys/low_priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace doz::search::sys {

namespace {

// The lowest level of the best-effort I/O class of ioprio_set, which the C library does
// not wrap. Not the idle class, nor the idle scheduler: those may wait without end on a
// busy machine, and whoever waits for the body would wait with them.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioLowest = 7;

void lower_this_thread() {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // Per thread on this system, and inherited by the threads this one starts. Failures
    // leave the priority as it was, which only costs the rest of the machine some time.
    (void)::setpriority(PRIO_PROCESS, tid, 19);
    (void)::syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(tid),
                    kIoprioClassBestEffort << kIoprioClassShift | kIoprioLowest);
}

}  // namespace

void run_at_low_priority(const std::function<void()>& body) {
    try {
        std::thread worker([&body] {
            lower_this_thread();
            body();
        });
        worker.join();
    } catch (const std::system_error&) {
        body();
    }
}

}  // namespace doz::search::sys
