#pragma once
// An open file descriptor that closes itself: the one owner of the handle behind each of
// this module's file types.
//
// Any thread; one OwnedFd belongs to one owner at a time.

#include <utility>

namespace doz::search::sys {

class OwnedFd {
  public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.fd_, -1));
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }

    // -1 when nothing is open.
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held, if any, and keeps `fd` instead.
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

}  // namespace doz::search::sys
