#include "doz/os/early_flush.hpp"

#include "doz/os/fs_ops.hpp"

namespace doz::os {

EarlyFlush::EarlyFlush(std::filesystem::path path) : path_(std::move(path)) {}

// The thread's own end asks it to stop and joins it.
EarlyFlush::~EarlyFlush() = default;

void EarlyFlush::ask() {
    {
        std::lock_guard lock(m_);
        asked_ = true;
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
        } catch (const std::system_error&) {
            return;  // no head start; the closing flush does it all
        }
    }
    wake_.notify_one();
}

uint64_t EarlyFlush::done() const {
    std::lock_guard lock(m_);
    return done_;
}

void EarlyFlush::run(std::stop_token stop) {
    std::unique_lock lock(m_);
    while (wake_.wait(lock, stop, [this] { return asked_; }) && !stop.stop_requested()) {
        asked_ = false;
        lock.unlock();
        // Its errors are the closing flush's to report.
        (void)flush_volume(path_);
        lock.lock();
        ++done_;
    }
}

}  // namespace doz::os
