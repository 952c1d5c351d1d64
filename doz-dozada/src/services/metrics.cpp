/*
 * Samples system counters on one thread and publishes smoothed results that other threads copy.
 * start_metrics_sampler launches metrics_sampler_thread, which takes baselines first and then
 * alternates a pause with MetricsSampler::cycle, storing each result in MetricsShared. Separate
 * mutexes guard the stop, the interval and the results, so changing the interval does not hold up
 * a reader of the snapshot. MetricsWorker only requests the stop; it does not join the thread.
 */
#include "services/metrics.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "doz/os/clock.hpp"
#include "doz/thread.hpp"

namespace doz::dozada {
namespace {

// The share of the gap closed per cycle: a smoothed 10 followed by a raw 60 gives 10 + 50 * 0.4 =
// 30.
constexpr double kSmoothing = 0.4;

// Units per second, for example (3000 - 1000) / 2.0 = 1000; dt must be above zero, which cycle
// ensures.
double rate_of(uint64_t now, uint64_t before, double dt) {
    // A counter that ran backwards (a reset) gives no rate rather than a negative one.
    return now > before ? static_cast<double>(now - before) / dt : 0.0;
}

// Unsigned subtraction would wrap to a huge number when b is larger; here 3 and 5 give 0.
uint64_t sub_floor(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}

}  // namespace

void MetricsShared::request_stop() {
    {
        // The flag is set under the mutex so that a thread in pause_ms cannot check it, find it
        // false, and then miss the notify before it blocks.
        std::lock_guard lock(stop_mu_);
        stop.store(true);
    }
    stop_cv_.notify_all();
}

bool MetricsShared::pause_ms(int64_t ms) {
    std::unique_lock lock(stop_mu_);
    // The predicate absorbs spurious wakeups and returns true at once if the stop came before the
    // wait.
    return stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop.load(); });
}

void MetricsShared::set_interval_ms(uint64_t ms) {
    std::lock_guard lock(interval_mu_);
    interval_ms_ = ms;
}

uint64_t MetricsShared::interval_ms() const {
    std::lock_guard lock(interval_mu_);
    return interval_ms_;
}

void MetricsShared::store(MetricsSnapshot snapshot) {
    std::function<void()> hook;
    {
        std::lock_guard lock(state_mu_);
        state_ = std::move(snapshot);
        // The hook is copied under the lock but called after its release, so it may call
        // snapshot() without deadlocking on state_mu_. A store under way can therefore still call
        // a hook that on_store has just replaced.
        hook = on_store_;
    }
    if (hook)
        hook();
}

void MetricsShared::on_store(std::function<void()> hook) {
    std::lock_guard lock(state_mu_);
    on_store_ = std::move(hook);
}

MetricsSnapshot MetricsShared::snapshot() const {
    std::lock_guard lock(state_mu_);
    return state_;
}

void MetricsShared::set_error(std::optional<std::string> text) {
    std::lock_guard lock(state_mu_);
    error_ = std::move(text);
}

std::optional<std::string> MetricsShared::error() const {
    std::lock_guard lock(state_mu_);
    return error_;
}

MetricsSampler::MetricsSampler(std::unique_ptr<win::SystemProbe> probe)
    : probe_(std::move(probe)) {}

// Call this before the first cycle, which measures its deltas from here. A counter that cannot be
// read leaves its baseline empty; the first cycle that does read it reports 0 and takes that
// reading as the baseline.
void MetricsSampler::baseline(int64_t now_ms) {
    last_cpu_ = probe_->cpu_times();
    last_io_ = probe_->io_transfer_counters();
    last_net_ = probe_->network_totals();
    last_ms_ = now_ms;
}

MetricsSnapshot MetricsSampler::cycle(int64_t now_ms) {
    // The floor of 1 ms keeps the divisions in rate_of valid when two calls carry the same time.
    double dt = std::max(static_cast<double>(now_ms - last_ms_) / 1000.0, 0.001);
    MetricsSnapshot out;

    double raw_cpu = 0;
    if (auto cpu = probe_->cpu_times()) {
        if (last_cpu_) {
            uint64_t d_idle = sub_floor(cpu->idle, last_cpu_->idle);
            uint64_t d_busy = sub_floor(cpu->busy, last_cpu_->busy);
            double total = static_cast<double>(d_idle) + static_cast<double>(d_busy);
            // Busy share of the elapsed time: deltas of 300 idle and 100 busy give 25 percent. If
            // neither counter moved, the result is 0 instead of a division by zero.
            raw_cpu = total <= 0 ? 0 : std::min(100.0, static_cast<double>(d_busy) / total * 100);
        }
        last_cpu_ = cpu;
    }

    double raw_mem = 0;
    auto mem = probe_->memory();
    memory_failed_ = !mem;
    if (mem) {
        raw_mem = mem->load_percent;
        out.mem_used = sub_floor(mem->total_bytes, mem->available_bytes);
        out.mem_total = mem->total_bytes;
    }

    if (auto sys = probe_->system_drive()) {
        out.sys_drive_total = sys->total_bytes;
        out.sys_drive_used = sub_floor(sys->total_bytes, sys->total_free_bytes);
    }
    last_ms_ = now_ms;
    out.uptime_ms = probe_->uptime_ms().value_or(0);

    for (auto& d : probe_->drives())
        out.drives.push_back(
            DriveUsage{d.label, d.space.total_bytes, d.space.available_bytes, d.root});

    double raw_read = 0, raw_write = 0;
    auto io = probe_->io_transfer_counters();
    if (io && last_io_) {
        raw_read = rate_of(io->read_or_received, last_io_->read_or_received, dt);
        raw_write = rate_of(io->written_or_sent, last_io_->written_or_sent, dt);
    }
    if (io)
        last_io_ = io;

    double raw_down = 0, raw_up = 0;
    auto net = probe_->network_totals();
    if (net && last_net_) {
        raw_down = rate_of(net->read_or_received, last_net_->read_or_received, dt);
        raw_up = rate_of(net->written_or_sent, last_net_->written_or_sent, dt);
    }
    if (net)
        last_net_ = net;

    auto blend = [&](double& smoothed, double raw) {
        // The first cycle takes the raw value as it is; blending from the initial 0 would show a
        // false climb.
        smoothed = first_done_ ? smoothed + (raw - smoothed) * kSmoothing : raw;
    };
    blend(cpu_, raw_cpu);
    blend(mem_, raw_mem);
    blend(read_, raw_read);
    blend(write_, raw_write);
    blend(down_, raw_down);
    blend(up_, raw_up);
    // Set only after all six blends, since each of them must see the same first-cycle state.
    first_done_ = true;

    out.cpu_percent = static_cast<float>(cpu_);
    out.mem_percent = static_cast<float>(mem_);
    out.disk_read_bps = read_;
    out.disk_write_bps = write_;
    out.net_down_bps = down_;
    out.net_up_bps = up_;
    return out;
}

void metrics_sampler_thread(MetricsShared& shared, MetricsSampler& sampler) {
    sampler.baseline(os::monotonic_millis());
    // The interval is read again on each pass, so a change applies from the next pause. The cap of
    // 1u << 30 ms, about 12 days, keeps the conversion to a signed value in range.
    for (;;) {
        // One wait for the whole pause, ended by the stop: slices would wake the thread
        // ten times a second for nothing.
        int64_t pause = static_cast<int64_t>(std::min<uint64_t>(shared.interval_ms(), 1u << 30));
        if (shared.stop.load() || shared.pause_ms(pause))
            return;
        MetricsSnapshot snap = sampler.cycle(os::monotonic_millis());
        shared.store(std::move(snap));
        shared.set_error(sampler.memory_failed() ? std::optional<std::string>(kMemoryReadError)
                                                 : std::nullopt);
        if (shared.stop.load())
            return;
    }
}

MetricsWorker& MetricsWorker::operator=(MetricsWorker&& o) noexcept {
    // Without this check a self-assignment would stop the handle's own sampler.
    if (this != &o) {
        if (shared_)
            shared_->request_stop();
        shared_ = std::move(o.shared_);
    }
    return *this;
}

MetricsWorker::~MetricsWorker() {
    // A moved-from handle holds null and must not stop the sampler that now belongs to another
    // handle.
    if (shared_)
        shared_->request_stop();
}

Result<MetricsWorker> start_metrics_sampler(std::shared_ptr<MetricsShared> shared,
                                            std::unique_ptr<win::SystemProbe> probe) {
    if (!probe)
        probe = win::make_system_probe();
    auto sampler = std::make_shared<MetricsSampler>(std::move(probe));
    // The lambda holds both objects by shared_ptr, so they outlive the handle until the thread
    // returns.
    DOZ_TRYV(spawn_named("doz-island-metrics",
                         [shared, sampler] { metrics_sampler_thread(*shared, *sampler); }));
    return MetricsWorker(std::move(shared));
}

}  // namespace doz::dozada
