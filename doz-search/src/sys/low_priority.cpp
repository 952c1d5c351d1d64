#include "sys/low_priority.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace doz::search::sys {

namespace {

// The idle I/O class of ioprio_set, which the C library does not wrap.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

void lower_this_thread() {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // Per thread on this system, and inherited by the threads this one starts. Failures
    // leave the priority as it was, which only costs the rest of the machine some time.
    (void)::setpriority(PRIO_PROCESS, tid, 19);
    sched_param param{};
    (void)::sched_setscheduler(0, SCHED_IDLE, &param);
    (void)::syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(tid),
                    kIoprioClassIdle << kIoprioClassShift);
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
