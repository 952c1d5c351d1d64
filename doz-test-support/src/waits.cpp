// Polling waits for tests: a predicate, and a child's end by its pid.

#include "dtest/waits.hpp"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace dtest {

bool wait_until(const std::function<bool()>& pred, int timeout_ms) {
    using namespace std::chrono;
    const auto end = steady_clock::now() + milliseconds(timeout_ms);
    for (;;) {
        // The test comes before the deadline check, so even a timeout of 0 runs pred once.
        if (pred())
            return true;
        if (steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
}

// Empty when the time runs out or waitpid fails, for instance because the child was already
// reaped.
std::optional<int> wait_child(int pid, int timeout_ms) {
    std::optional<int> code;
    wait_until(
        [&] {
            int st = 0;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                // Exit status 3 gives 3; death by SIGKILL (9) gives 137.
                code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return true;
            }
            // 0 means still running, so the wait goes on; an error ends it.
            return r < 0;
        },
        timeout_ms);
    return code;
}

void kill_child(int pid) {
    // kill() takes 0 and negative numbers as process groups or every process.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    if (!wait_child(pid, 3000)) {
        kill(pid, SIGKILL);
        // SIGKILL cannot be caught, so this blocking wait ends and reaps the child.
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace dtest
