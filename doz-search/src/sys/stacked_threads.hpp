#pragma once
// A few short-lived threads whose stacks all come from one mapping made before the first
// of them starts. A thread made the usual way maps its own stack as it starts, and that
// change to the address space waits for every thread already faulting pages in: on a
// virtual machine the later threads of a scan started milliseconds late.

#include <cstddef>
#include <functional>
#include <stop_token>
#include <vector>

namespace doz::search::sys {

class StackedThreads {
  public:
    using Body = std::function<void(unsigned slot, std::stop_token stop)>;

    StackedThreads() = default;
    // Runs body(1) .. body(n) on threads of their own; fewer start when the system has
    // no room for them (started() tells), and the slots left are nobody's.
    StackedThreads(unsigned n, Body body);
    StackedThreads(const StackedThreads&) = delete;
    StackedThreads& operator=(const StackedThreads&) = delete;
    ~StackedThreads();  // asks the threads to stop and waits for them

    unsigned started() const { return static_cast<unsigned>(threads_.size()); }
    void request_stop() { stop_.request_stop(); }
    // Waits for every thread to end; a second call does nothing.
    void join();

  private:
    struct Start;

    Body body_;
    std::stop_source stop_;
    void* stacks_ = nullptr;
    size_t stacks_bytes_ = 0;
    std::vector<Start> starts_;
    std::vector<unsigned long> threads_;
};

}  // namespace doz::search::sys
