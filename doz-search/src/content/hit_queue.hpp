#pragma once
// The hand-over of file hit batches from the content workers to the hit forwarder. A
// channel wakes its receiver for every value; here a send wakes the forwarder only when
// it has to act at once (its flush is due, a full flush of hits waits, the queue is full,
// the last sender left), and otherwise the batch waits for the forwarder's own wake-up
// at its flush time, so that the files with hits do not each cost a thread switch.
//
// Threads: any number of HitSenders (each on one thread), one HitReceiver.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "content/content_sink.hpp"

namespace doz::search {

// The hits of one file go to the forwarder together.
using HitBatch = FileHitList;

namespace content {

struct HitQueueState;

class HitSender {
  public:
    // A sender of no queue: every send fails.
    HitSender() = default;
    HitSender(const HitSender& o);
    HitSender& operator=(const HitSender& o);
    HitSender(HitSender&& o) noexcept = default;
    HitSender& operator=(HitSender&& o) noexcept;
    ~HitSender();

    // Queues a batch, waiting while the queue is full; false once the receiver is gone.
    // `spare`, when given, receives an emptied batch that the receiver gave back (or is
    // left as it is), so that a worker's next file reuses its room.
    bool send(HitBatch&& batch, HitBatch* spare = nullptr);

  private:
    friend std::pair<HitSender, class HitReceiver> make_hit_queue(size_t capacity);
    explicit HitSender(std::shared_ptr<HitQueueState> s);
    void detach();
    std::shared_ptr<HitQueueState> state_;
};

class HitReceiver {
  public:
    HitReceiver(HitReceiver&&) noexcept = default;
    HitReceiver& operator=(HitReceiver&&) noexcept = default;
    // Senders waiting for room, and every later send, fail.
    ~HitReceiver();

    struct Taken {
        std::vector<HitBatch> batches;  // in the order they were sent
        bool senders_gone = false;      // nothing more will come
    };
    // Waits until there is something to do: `pending` hits wait in the forwarder, which
    // may send them from `due_ms` on (milliseconds since 1970, as flush_hits counts).
    // Returns every queued batch, or none when only the due time came. `sent_before`: the
    // forwarder has sent hits, so the first ones are out and a full flush can wait for
    // more to come with it (never past the due time). `spent`: batches taken before and
    // made into hits, given back for the senders to reuse.
    Taken take(size_t pending, uint64_t due_ms, bool sent_before = false,
               std::vector<HitBatch>&& spent = {});

  private:
    friend std::pair<HitSender, HitReceiver> make_hit_queue(size_t capacity);
    explicit HitReceiver(std::shared_ptr<HitQueueState> s) : state_(std::move(s)) {}
    std::shared_ptr<HitQueueState> state_;
};

// A queue that holds at most `capacity` batches (at least one).
std::pair<HitSender, HitReceiver> make_hit_queue(size_t capacity);

}  // namespace content

}  // namespace doz::search
