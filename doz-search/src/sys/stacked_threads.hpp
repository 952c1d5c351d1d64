#pragma once
// A few short-lived threads whose stacks all come from one mapping made before the first
// of them starts. A thread made the usual way maps its own stack as it starts, and that
// change to the address space waits for every thread already faulting pages in: on a
// virtual machine the later threads of a scan started milliseconds late.

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

namespace doz::search::sys {

struct ThreadStacks;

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

    // Once joined: how many threads ran.
    unsigned started() const { return started_; }
    void request_stop() { stop_.request_stop(); }
    // Waits for every thread to end; a second call does nothing.
    void join();

  private:
    struct Node;

    static void* run(void* node);
    void start(unsigned i);

    Body body_;
    std::stop_source stop_;
    unsigned n_ = 0;
    unsigned started_ = 0;
    ThreadStacks* stacks_ = nullptr;
    std::unique_ptr<Node[]> nodes_;
};

}  // namespace doz::search::sys
