#pragma once
// The metrics sampler: one thread ("doz-island-metrics") that reads the system counters
// every interval, turns counter deltas into rates, smooths loads and rates, and leaves
// the result in MetricsShared, from which the GUI thread copies a MetricsSnapshot each
// frame. Nothing travels over a channel.
//
// Threads: MetricsShared may be touched from any thread; MetricsSampler belongs to one.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doz/error.hpp"
#include "sys/system_counters.hpp"

namespace doz::dozada {

struct DriveUsage {
    std::string label;  // empty when the volume has none
    uint64_t total_bytes = 0;
    uint64_t free_bytes = 0;  // free bytes available to this user
    std::string root;         // where the drive is mounted (a drive letter's place here)
    friend bool operator==(const DriveUsage&, const DriveUsage&) = default;
};

struct MetricsSnapshot {
    std::vector<DriveUsage> drives;
    uint64_t mem_used = 0;
    uint64_t mem_total = 0;
    uint64_t sys_drive_used = 0;
    uint64_t sys_drive_total = 0;
    double disk_read_bps = 0;
    double disk_write_bps = 0;
    double net_down_bps = 0;
    double net_up_bps = 0;
    float cpu_percent = 0;
    float mem_percent = 0;
    uint64_t uptime_ms = 0;  // since boot; 0 when unknown
    friend bool operator==(const MetricsSnapshot&, const MetricsSnapshot&) = default;
};

// The cells shared by the sampler and the island.
class MetricsShared {
  public:
    std::atomic<bool> stop{false};
    // Sets `stop` and ends a pause under way at once.
    void request_stop();
    // Waits `ms` milliseconds or until stop is requested; returns whether it was.
    bool pause_ms(int64_t ms);

    // Pause between cycles; the sampler takes a new value at its next cycle.
    void set_interval_ms(uint64_t ms);
    uint64_t interval_ms() const;

    // Stores a cycle's results and then calls the stored hook, on the sampler's thread.
    void store(MetricsSnapshot snapshot);
    // What hears of each stored cycle (the GUI loop's waker); empty: nobody.
    void on_store(std::function<void()> hook);
    // A deep copy of the last cycle's results (all zero before the first cycle).
    MetricsSnapshot snapshot() const;

    // The sampler's error text: "无法读取内存状态" while the memory cannot be read, cleared
    // after the next successful read.
    void set_error(std::optional<std::string> text);
    std::optional<std::string> error() const;

  private:
    std::mutex stop_mu_;
    std::condition_variable stop_cv_;
    mutable std::mutex interval_mu_;
    uint64_t interval_ms_ = 1000;  // guarded by interval_mu_
    mutable std::mutex state_mu_;
    MetricsSnapshot state_;             // guarded by state_mu_
    std::function<void()> on_store_;    // guarded by state_mu_
    std::optional<std::string> error_;  // guarded by state_mu_
};

inline constexpr std::string_view kMemoryReadError = "无法读取内存状态";

// metrics_snapshot(shared): the GUI thread's copy.
inline MetricsSnapshot metrics_snapshot(const MetricsShared& shared) {
    return shared.snapshot();
}

// One sampler's arithmetic between cycles: baselines, deltas, rates and smoothing.
class MetricsSampler {
  public:
    explicit MetricsSampler(std::unique_ptr<win::SystemProbe> probe);

    // Reads the baselines (no result) at monotonic time `now_ms`.
    void baseline(int64_t now_ms);
    // One cycle at `now_ms`: the results to store.
    MetricsSnapshot cycle(int64_t now_ms);
    // Whether the last cycle could not read the memory status.
    bool memory_failed() const { return memory_failed_; }

  private:
    std::unique_ptr<win::SystemProbe> probe_;
    int64_t last_ms_ = 0;
    std::optional<win::CpuTimes> last_cpu_;
    std::optional<win::ByteTotals> last_io_;
    std::optional<win::ByteTotals> last_net_;
    bool first_done_ = false;
    bool memory_failed_ = false;
    double cpu_ = 0, mem_ = 0, read_ = 0, write_ = 0, down_ = 0, up_ = 0;  // smoothed
};

// The handle the island keeps: dropping it requests the stop, and the sampler ends at
// once (or after the cycle under way).
class MetricsWorker {
  public:
    MetricsWorker(MetricsWorker&&) noexcept = default;
    MetricsWorker& operator=(MetricsWorker&& o) noexcept;
    ~MetricsWorker();
    const std::shared_ptr<MetricsShared>& shared() const { return shared_; }

  private:
    friend Result<MetricsWorker> start_metrics_sampler(std::shared_ptr<MetricsShared>,
                                                       std::unique_ptr<win::SystemProbe>);
    explicit MetricsWorker(std::shared_ptr<MetricsShared> s) : shared_(std::move(s)) {}
    std::shared_ptr<MetricsShared> shared_;
};

// Starts "doz-island-metrics" over `shared` with the running system's probe (or the
// given one).
Result<MetricsWorker> start_metrics_sampler(std::shared_ptr<MetricsShared> shared,
                                            std::unique_ptr<win::SystemProbe> probe = nullptr);

// The thread body: baselines, then cycles until `stop` is set.
void metrics_sampler_thread(MetricsShared& shared, MetricsSampler& sampler);

}  // namespace doz::dozada
