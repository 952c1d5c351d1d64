/*
 * Looks up icons on a worker thread, so that the caller never waits for a lookup unless it asks
 * to. A request puts a job on a bounded channel, the worker runs the source function on it, and
 * the result comes back on an unbounded channel that take_ready empties. The waiting set and the
 * early list belong to the calling side and have no lock; only the channels and the stop flag are
 * shared with the worker. A key stays in waiting from its request until take_ready hands out its
 * result.
 */
#include "ddesk/icon_loader.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include "doz/channel.hpp"
#include "doz/thread.hpp"

namespace dgui {

struct IconLoader::Impl {
    struct Job {
        std::string key;
        std::string path;
        bool is_folder = false;
    };

    // A capacity of 0 becomes 1, as request would otherwise refuse every key.
    Impl(std::string thread_name, Source src, size_t cap)
        : name(std::move(thread_name)), source(std::move(src)), capacity(cap == 0 ? 1 : cap) {
        if (!source)
            source = file_icon;
        auto [job_tx, job_rx] = doz::make_channel<Job>(capacity);
        auto [done_tx, done_rx] = doz::make_unbounded_channel<Ready>();
        jobs = std::move(job_tx);
        worker_jobs = std::move(job_rx);
        done = std::move(done_rx);
        worker_done = std::move(done_tx);
    }

    // The flag is set before the channel closes, so a worker woken by the close, or by a job still
    // queued, returns without another lookup. A lookup already running is waited for.
    ~Impl() {
        stop.store(true);
        // Ends the worker's wait; it looks up nothing more once it sees the flag.
        jobs.close();
        if (thread.joinable())
            thread.join();
        // The worker's sender goes after this: its leaving is nothing to wake anyone for.
        done.close();
    }

    // Starts the worker at the first request. A failed start is remembered and not tried again.
    bool start() {
        if (thread.joinable())
            return true;
        if (failed)
            return false;
        // Capturing this holds up when the IconLoader is moved, because only the pointer to the
        // Impl moves.
        auto t = doz::spawn_joinable(name, [this] { run(); });
        if (!t) {
            failed = true;
            return false;
        }
        thread = std::move(*t);
        return true;
    }

    // The worker's loop.
    void run() {
        while (!stop.load()) {
            std::optional<Job> job = worker_jobs.recv();
            if (!job || stop.load())
                return;
            Ready r{std::move(job->key), source(job->path, job->is_folder)};
            if (!worker_done.send(std::move(r)))
                return;
        }
    }

    const std::string name;
    Source source;
    const size_t capacity;
    doz::Sender<Job> jobs;
    doz::Receiver<Ready> done;
    // The worker's ends.
    doz::Receiver<Job> worker_jobs;
    doz::Sender<Ready> worker_done;
    std::atomic<bool> stop{false};
    std::thread thread;
    bool failed = false;
    // Asked for and not taken back yet; bounds both channels.
    std::unordered_set<std::string> waiting;
    // Results wait_idle took off the channel, handed out first.
    std::vector<Ready> early;
};

IconLoader::IconLoader(std::string thread_name, Source source, size_t capacity)
    : impl_(std::make_unique<Impl>(std::move(thread_name), std::move(source), capacity)) {}

IconLoader::~IconLoader() = default;
IconLoader::IconLoader(IconLoader&&) noexcept = default;
// Assigning over a loader that has a worker destroys its old Impl, which joins that thread. The
// loader moved from has no Impl, hence the null checks in the methods.
IconLoader& IconLoader::operator=(IconLoader&&) noexcept = default;

// True means a result for the key will come or is already on its way; a repeated key queues
// nothing new. False means nothing was queued and the caller may ask again later.
bool IconLoader::request(const std::string& key, const std::string& path, bool is_folder) {
    if (!impl_)
        return false;
    Impl& m = *impl_;
    if (m.waiting.contains(key))
        return true;
    // Results not yet collected count too: with a capacity of 2, a third key is refused until
    // take_ready has removed one.
    if (m.waiting.size() >= m.capacity || !m.start())
        return false;
    if (m.jobs.try_send(Impl::Job{key, path, is_folder}) != doz::TrySendStatus::sent)
        return false;
    m.waiting.insert(key);
    return true;
}

std::vector<IconLoader::Ready> IconLoader::take_ready() {
    if (!impl_)
        return {};
    Impl& m = *impl_;
    std::vector<Ready> out = std::move(m.early);
    m.early.clear();
    while (auto got = m.done.try_recv())
        out.push_back(std::move(*got.value));
    for (const Ready& r : out)
        m.waiting.erase(r.key);
    return out;
}

bool IconLoader::pending() const {
    return impl_ && !impl_->waiting.empty();
}

void IconLoader::on_ready(std::shared_ptr<const std::function<void()>> hook) {
    if (impl_)
        impl_->done.on_ready(std::move(hook));
}

// Results move to the early list but their keys stay in waiting, so pending remains true until
// take_ready is called.
bool IconLoader::wait_idle(std::chrono::milliseconds timeout) {
    if (!impl_)
        return true;
    Impl& m = *impl_;
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Every key waiting has its result here or on the channel once the worker is done.
    while (m.early.size() < m.waiting.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // Once the deadline has passed the wait is 0, not negative.
        doz::Received<Ready> got =
            m.done.recv_timeout(std::max(left, std::chrono::milliseconds(0)));
        if (!got)
            return false;
        m.early.push_back(std::move(*got.value));
    }
    return true;
}

}  // namespace dgui
