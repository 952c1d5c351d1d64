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
#include <filesystem>
#include <memory>
#include <optional>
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
    friend class InstanceLock;
    // The mutex `name` as a lock file in `dir` (the runtime folder when empty).
    static Result<NamedMutex> acquire_in(const std::filesystem::path& dir, std::string_view name,
                                         std::chrono::milliseconds timeout);
    NamedMutex(std::string name, std::string key) : name_(std::move(name)), key_(std::move(key)) {}
    void release() noexcept;
    std::string name_;
    std::string key_;  // the lock file's path: what the process table knows it by
    bool owned_ = false;
};

// One running instance of a program: the named mutex `name` and a lock of the same name
// in the data folder's "locks" folder, so that two starts on one data folder exclude each
// other even when their runtime folders differ. Held until destroyed.
class InstanceLock {
  public:
    // Takes both only when both are free now; a taken one fails with
    // ErrorKind::would_block. A data folder whose files are not used (another user's,
    // or a planted "locks") has no lock to take: the named mutex alone decides.
    static Result<InstanceLock> try_acquire(std::string_view name);

  private:
    explicit InstanceLock(NamedMutex session) : session_(std::move(session)) {}
    NamedMutex session_;
    std::optional<NamedMutex> data_;
};

}  // namespace doz::os
