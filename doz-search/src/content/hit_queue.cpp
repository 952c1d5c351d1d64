#include "content/hit_queue.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "doz/os/clock.hpp"

namespace doz::search::content {

namespace {

// flush_hits sends at once from this many waiting hits, and otherwise this long after
// its last send.
constexpr size_t kFlushHits = 256;
// Once hits have gone out, the forwarder is woken for a full flush only when this many
// wait, and then makes several flushes in one go: the batches are the same, and a thread
// switch per 256 hits is spared.
constexpr size_t kLaterWakeHits = 2048;
constexpr uint64_t kFlushMs = 32;

// The queue's lock, taken after a short spin when it is held: it is held only to move a
// batch in or out, far shorter than the sleep and wake-up of a thread that waits for it,
// and each of the workers sends a batch for every file with hits.
std::unique_lock<std::mutex> lock_soon(std::mutex& mu) {
    std::unique_lock lock(mu, std::try_to_lock);
    for (int i = 0; i < 100 && !lock.owns_lock(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        lock.try_lock();
    }
    if (!lock.owns_lock()) {
        lock.lock();
    }
    return lock;
}

}  // namespace

struct HitQueueState {
    explicit HitQueueState(size_t cap) : capacity(std::max<size_t>(cap, 1)) {}

    std::mutex mu;
    std::condition_variable ready;  // the forwarder has something to do
    std::condition_variable room;   // a full queue was emptied, or the receiver left
    std::vector<HitBatch> queue;    // guarded by mu
    std::vector<HitBatch> spares;   // guarded by mu: emptied batches for the senders
    size_t queued_hits = 0;         // guarded by mu
    size_t senders = 0;             // guarded by mu
    bool receiver_gone = false;     // guarded by mu
    // What the forwarder told at its last wait, guarded by mu: the hits it holds and
    // when it may send them.
    size_t pending = 0;
    uint64_t due_ms = 0;
    size_t wake_hits = kFlushHits;
    const size_t capacity;

    bool full() const { return queue.size() >= capacity; }
    // Room for every batch there can be at once (a full queue, a full take being made
    // into hits, one per sender), so that none is freed and made anew: a batch freed on
    // the forwarder goes back to its worker's heap, which shrinks and grows again.
    size_t spare_room() const { return 2 * capacity + 16; }
    bool flush_waits() const { return queued_hits + pending >= wake_hits; }
};

HitSender::HitSender(std::shared_ptr<HitQueueState> s) : state_(std::move(s)) {
    std::lock_guard lock(state_->mu);
    ++state_->senders;
}

HitSender::HitSender(const HitSender& o) : state_(o.state_) {
    if (state_) {
        std::lock_guard lock(state_->mu);
        ++state_->senders;
    }
}

HitSender& HitSender::operator=(const HitSender& o) {
    if (this != &o) {
        detach();
        state_ = o.state_;
        if (state_) {
            std::lock_guard lock(state_->mu);
            ++state_->senders;
        }
    }
    return *this;
}

HitSender& HitSender::operator=(HitSender&& o) noexcept {
    if (this != &o) {
        detach();
        state_ = std::move(o.state_);
    }
    return *this;
}

HitSender::~HitSender() {
    detach();
}

void HitSender::detach() {
    if (!state_) {
        return;
    }
    bool last = false;
    {
        std::lock_guard lock(state_->mu);
        last = --state_->senders == 0;
    }
    if (last) {
        state_->ready.notify_one();
    }
    state_.reset();
}

bool HitSender::send(HitBatch&& batch, HitBatch* spare) {
    if (!state_) {
        return false;
    }
    HitQueueState& s = *state_;
    std::unique_lock lock = lock_soon(s.mu);
    s.room.wait(lock, [&] { return s.receiver_gone || !s.full(); });
    if (s.receiver_gone) {
        return false;
    }
    const bool waited = s.flush_waits();
    s.queued_hits += batch.lines.size();
    s.queue.push_back(std::move(batch));
    if (spare != nullptr && !s.spares.empty()) {
        *spare = std::move(s.spares.back());
        s.spares.pop_back();
    }
    // Woken only for what cannot wait for its due time.
    const bool wake =
        s.full() || (!waited && s.flush_waits()) || os::unix_millis_or_zero() >= s.due_ms;
    lock.unlock();
    if (wake) {
        s.ready.notify_one();
    }
    return true;
}

HitReceiver::~HitReceiver() {
    if (!state_) {
        return;
    }
    {
        std::lock_guard lock(state_->mu);
        state_->receiver_gone = true;
        state_->queue.clear();
    }
    state_->room.notify_all();
}

HitReceiver::Taken HitReceiver::take(size_t pending, uint64_t due_ms, bool sent_before,
                                     std::vector<HitBatch>&& spent) {
    HitQueueState& s = *state_;
    for (HitBatch& b : spent) {
        b.clear();
    }
    std::unique_lock lock = lock_soon(s.mu);
    for (HitBatch& b : spent) {
        if (s.spares.size() >= s.spare_room()) {
            break;
        }
        s.spares.push_back(std::move(b));
    }
    s.pending = pending;
    s.due_ms = due_ms;
    s.wake_hits = sent_before ? kLaterWakeHits : kFlushHits;
    for (;;) {
        if (s.senders == 0 || s.full() || s.flush_waits()) {
            break;
        }
        const uint64_t now = os::unix_millis_or_zero();
        const bool holding = !s.queue.empty() || pending > 0;
        if (now >= due_ms) {
            if (holding) {
                break;
            }
            // Nothing to send: the next batch wakes this wait, as it is due at once.
            s.ready.wait(lock);
        } else {
            s.ready.wait_for(lock, std::chrono::milliseconds(std::min(due_ms - now, kFlushMs)));
        }
    }
    Taken out;
    out.batches.swap(s.queue);
    s.queued_hits = 0;
    out.senders_gone = s.senders == 0;
    const bool was_full = out.batches.size() >= s.capacity;
    lock.unlock();
    if (was_full) {
        s.room.notify_all();
    }
    return out;
}

std::pair<HitSender, HitReceiver> make_hit_queue(size_t capacity) {
    auto state = std::make_shared<HitQueueState>(capacity);
    return {HitSender(state), HitReceiver(state)};
}

}  // namespace doz::search::content
