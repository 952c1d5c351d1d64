#pragma once
// Background work that yields to everything else: a body run on a thread of its own at
// the lowest CPU priority and the lowest best-effort I/O priority, which the threads it
// starts inherit.
//
// Threads: any thread; the call returns when the body has ended.

#include <functional>

namespace doz::search::sys {

// Runs `body` on a low-priority thread and waits for it; on the calling thread when no
// thread can be started.
void run_at_low_priority(const std::function<void()>& body);

}  // namespace doz::search::sys
