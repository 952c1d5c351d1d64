#pragma once
// Flushes of one volume on a thread of their own while a run of copies goes on, so that
// the run's closing flush finds most of its writes already on disk instead of waiting
// for all of them at the end. Only a head start: the closing flush stays the caller's.
// One thread asks.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

namespace doz::os {

class EarlyFlush {
  public:
    // The volume that holds `path`; nothing starts before the first ask().
    explicit EarlyFlush(std::filesystem::path path);
    EarlyFlush(const EarlyFlush&) = delete;
    EarlyFlush& operator=(const EarlyFlush&) = delete;
    ~EarlyFlush();  // waits for a flush under way; one only asked for is dropped

    // A flush of what was written so far starts soon: at once, or after the one under
    // way. Asks made meanwhile come to one flush.
    void ask();
    // How many flushes have ended, failed ones too.
    uint64_t done() const;

  private:
    void run(std::stop_token stop);

    std::filesystem::path path_;
    mutable std::mutex m_;
    std::condition_variable_any wake_;
    bool asked_ = false;
    uint64_t done_ = 0;
    std::jthread thread_;  // last: started on the first ask, ended before the rest goes
};

}  // namespace doz::os
