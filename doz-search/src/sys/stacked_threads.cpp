#include "sys/stacked_threads.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>

namespace doz::search::sys {

namespace {

constexpr size_t kGuardBytes = 4096;
// The scan's frames are small; the sanitizers' are several times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackBytes = size_t{4} << 20;
#else
constexpr size_t kStackBytes = size_t{512} << 10;
#endif
constexpr size_t kSlotBytes = kGuardBytes + kStackBytes;

}  // namespace

// The mapping of one set of stacks, each slot's guard page its lowest (stacks grow down),
// so an overflow faults there instead of running into the stack below.
struct ThreadStacks {
    void* at = nullptr;
    size_t slots = 0;

    char* stack(unsigned i) const { return static_cast<char*>(at) + kSlotBytes * i + kGuardBytes; }
};

namespace {

// The stacks of the last set, kept for the next one: unmapping them would flush the
// address cache of every core the threads ran on, at the end of the caller's work.
std::atomic<ThreadStacks*> spare_stacks{nullptr};

}  // namespace

struct StackedThreads::Node {
    StackedThreads* owner = nullptr;
    unsigned index = 0;
    pthread_t thread{};
    bool started = false;
};

StackedThreads::StackedThreads(unsigned n, Body body) : body_(std::move(body)), n_(n) {
    if (n == 0)
        return;
    ThreadStacks* stacks = spare_stacks.exchange(nullptr);
    if (stacks && stacks->slots < n) {
        ::munmap(stacks->at, kSlotBytes * stacks->slots);
        delete stacks;
        stacks = nullptr;
    }
    if (!stacks) {
        void* map = ::mmap(nullptr, kSlotBytes * n, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (map == MAP_FAILED)
            return;
        for (unsigned i = 0; i < n; ++i)
            ::mprotect(static_cast<char*>(map) + kSlotBytes * i, kGuardBytes, PROT_NONE);
        stacks = new ThreadStacks{map, n};
    }
    stacks_ = stacks;
    nodes_ = std::make_unique<Node[]>(n);
    for (unsigned i = 0; i < n; ++i)
        nodes_[i] = {this, i, {}, false};
    // Started one after another by this thread: threads that start threads wait on
    // each other in the system and reached the last later.
    for (unsigned i = 0; i < n; ++i)
        start(i);
}

void StackedThreads::start(unsigned i) {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0)
        return;
    ::pthread_attr_setstack(&attr, stacks_->stack(i), kStackBytes);
    nodes_[i].started = ::pthread_create(&nodes_[i].thread, &attr, &run, &nodes_[i]) == 0;
    ::pthread_attr_destroy(&attr);
}

void* StackedThreads::run(void* arg) {
    auto& node = *static_cast<Node*>(arg);
    StackedThreads& owner = *node.owner;
    owner.body_(node.index + 1, owner.stop_.get_token());
    return nullptr;
}

void StackedThreads::join() {
    for (unsigned i = 0; i < n_; ++i) {
        if (nodes_ && nodes_[i].started) {
            ::pthread_join(nodes_[i].thread, nullptr);
            nodes_[i].started = false;
            ++started_;
        }
    }
}

StackedThreads::~StackedThreads() {
    stop_.request_stop();
    join();
    if (stacks_) {
        // Of two sets at once, the stacks of the one that ends last are kept.
        ThreadStacks* old = spare_stacks.exchange(stacks_);
        if (old) {
            ::munmap(old->at, kSlotBytes * old->slots);
            delete old;
        }
    }
}

}  // namespace doz::search::sys
