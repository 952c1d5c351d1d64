#pragma once
// Cross-process named mutex ("Local\..." names). Owned by the thread that took it;
// re-entrant for that thread (each take needs one release). A holder that dies
// releases it (the abandoned-mutex rule: the next waiter simply takes it).
//
// The lock files live in the runtime folder; when its /tmp fallback belongs to another
// user, in a private "locks" folder under the data folder.
//
// Contract: acquire on thread T, destroy (release) on thread T.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "doz/error.hpp"

namespace doz::os {

class NamedMutex {
  public:
    // Waits up to `timeout` for the mutex. A time-out fails with ErrorKind::would_block.
    static Result<NamedMutex> acquire(std::string_view name, std::chrono::milliseconds timeout);
    // Takes the mutex only when free right now (single-instance checks).
    static Result<NamedMutex> try_acquire(std::string_view name) {
        return acquire(name, std::chrono::milliseconds(0));
    }

    NamedMutex(NamedMutex&&) noexcept;
    NamedMutex& operator=(NamedMutex&&) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    ~NamedMutex();

    const std::string& name() const { return name_; }

  private:
    explicit NamedMutex(std::string name) : name_(std::move(name)) {}
    void release() noexcept;
    std::string name_;
    bool owned_ = false;
};

}  // namespace doz::os
