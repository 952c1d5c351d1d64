#pragma once
// The full rebuild: IndexHandle (the window's hold on the current index and its
// generation), and the build thread with its parallel walk, whose walker threads each
// collect the paths they find and insert them in batches of 512.
//
// Threads: IndexHandle belongs to the window's thread. The build and walker threads
// share only the atomics, the build's counts and the index's own lock. The handle owns
// its build threads: the last copy of it stops and joins the ones still running.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "index/scope.hpp"
#include "index/search_index.hpp"
#include "message/search_msg.hpp"
#include "settings/search_config.hpp"

namespace doz::search {

using Flag = std::shared_ptr<std::atomic<bool>>;
using Counter = std::shared_ptr<std::atomic<uint64_t>>;

inline Flag make_flag(bool v = false) {
    return std::make_shared<std::atomic<bool>>(v);
}
inline Counter make_counter(uint64_t v = 0) {
    return std::make_shared<std::atomic<uint64_t>>(v);
}

// The build threads of one handle. A new build stops the one before it through its flag;
// the destructor stops every build still running and joins it, so that none outlives
// the handle (and its index's owner). Window's thread only.
class BuildThreads {
  public:
    BuildThreads() = default;
    BuildThreads(const BuildThreads&) = delete;
    BuildThreads& operator=(const BuildThreads&) = delete;
    ~BuildThreads();

    // Runs `body` on a new thread that `stop` ends; joins the builds that finished.
    void start(Flag stop, std::function<void()> body);

  private:
    struct Run {
        Flag stop;
        Flag done;
        std::thread thread;
    };
    std::vector<Run> runs_;
};

// What the change watcher of one generation is started with.
struct WatchStart {
    SharedIndex index;
    std::vector<DriveInfo> drives;
    SearchConfig settings;
    MsgSender tx;
    Counter generation;  // the handle's shared current generation
    uint64_t own_generation = 0;
    Flag dirty;
    // Raised by the watcher's owner when it goes; none: the generation alone ends it.
    Flag stop;
};

struct IndexHandle {
    using Clock = std::chrono::steady_clock;

    MsgSender tx;
    std::vector<DriveInfo> drives;
    Clock::time_point last_save_check;
    Clock::time_point last_save;
    SharedIndex index;
    Flag building;
    Counter progress;
    Flag stop;
    Counter generation;
    Flag dirty;
    Flag saving;
    std::shared_ptr<BuildThreads> builds;
    uint64_t next_generation = 1;
    uint64_t signature = 0;
    uint64_t refresh_secs = 360 * 60;
    // Starts the change watcher of a new generation; empty: no watcher.
    std::function<void(WatchStart)> start_watcher;
    // Lists the drives at each rebuild (tests give fixed ones).
    std::function<std::vector<DriveInfo>()> drive_lister = list_drives;

    // A handle with an empty index at generation 0, last_save 3600 s in the past.
    static IndexHandle make(MsgSender tx);
};

// Replaces the index with an empty one and starts its build and watcher; returns at once.
void start_full_rebuild(IndexHandle& handle, const SearchConfig& settings);

// The build thread's body.
void index_build_thread(SearchConfig settings, std::vector<DriveInfo> drives, SearchScope scope,
                        Flag building, SharedIndex index, Counter progress, Flag stop,
                        uint64_t generation, MsgSender tx);

// The walker thread count: logical processors clamped to 2..8 (4 when unknown).
int walker_thread_count();

}  // namespace doz::search
