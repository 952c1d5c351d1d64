#include "sys/stacked_threads.hpp"

#include <pthread.h>
#include <sys/mman.h>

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

struct StackedThreads::Start {
    StackedThreads* owner;
    unsigned slot;
};

StackedThreads::StackedThreads(unsigned n, Body body) : body_(std::move(body)) {
    if (n == 0)
        return;
    // Stacks grow down, so each slot's guard page is its lowest: an overflow faults there
    // instead of running into the stack below.
    stacks_bytes_ = kSlotBytes * n;
    void* map = ::mmap(nullptr, stacks_bytes_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) {
        stacks_bytes_ = 0;
        return;
    }
    stacks_ = map;
    for (unsigned i = 0; i < n; ++i)
        ::mprotect(static_cast<char*>(map) + kSlotBytes * i, kGuardBytes, PROT_NONE);
    starts_.reserve(n);
    threads_.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        starts_.push_back({this, i + 1});
        pthread_attr_t attr;
        if (::pthread_attr_init(&attr) != 0)
            break;
        ::pthread_attr_setstack(&attr, static_cast<char*>(map) + kSlotBytes * i + kGuardBytes,
                                kStackBytes);
        pthread_t t;
        const int rc = ::pthread_create(
            &t, &attr,
            [](void* arg) -> void* {
                auto* s = static_cast<Start*>(arg);
                s->owner->body_(s->slot, s->owner->stop_.get_token());
                return nullptr;
            },
            &starts_.back());
        ::pthread_attr_destroy(&attr);
        if (rc != 0)
            break;
        threads_.push_back(t);
    }
}

void StackedThreads::join() {
    for (unsigned long t : threads_)
        ::pthread_join(static_cast<pthread_t>(t), nullptr);
    threads_.clear();
}

StackedThreads::~StackedThreads() {
    stop_.request_stop();
    join();
    if (stacks_)
        ::munmap(stacks_, stacks_bytes_);
}

}  // namespace doz::search::sys
