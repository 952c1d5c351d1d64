#pragma once
// The batch item operations (collect, put back, move into a folder) off the UI thread:
// one at a time on the worker "zaz-box-batch" (started with the first), each over a copy
// of the organizer taken when it starts, followed there by the listing read again. The
// frame takes the result and ends the operation on the model as it would have here: the
// records, the listing, the message. Actions that move files or change records, asked
// while one runs, wait behind it in order, so none acts on a state the worker is changing.
//
// Threads: the UI thread owns the BatchRunner; only the file work and the listing run on
// the worker.

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "app/box_types.hpp"
#include "dad/organizer.hpp"
#include "doz/job_worker.hpp"
#include "model/item_model.hpp"
#include "ops/item_outcome.hpp"

namespace doz::box {

class BoxApp;

class BatchRunner {
  public:
    // The file half of an operation, over the worker's copy of the organizer.
    using Work = std::function<BatchEnd(dad::Organizer&)>;
    struct Done {
        dad::OrganizerConfig config;  // the records as the work left them
        BatchEnd end;
        std::optional<ListingRead> listing;  // absent: the listing is read here
        // organizer.toml before and after the work: the records it wrote are its own.
        OrganizerStamp stamp_before, stamp_after;
    };

    BatchRunner() = default;
    BatchRunner(BatchRunner&&) noexcept = default;
    BatchRunner& operator=(BatchRunner&&) noexcept = default;

    // Starts `work` over `model`'s organizer; false when no worker can run it (the caller
    // runs it here). Only while not busy.
    bool start(const ItemModel& model, Work work,
               std::shared_ptr<const std::function<void()>> hook);
    // The finished operation, if any.
    std::optional<Done> take();
    bool busy() const { return busy_; }

    // Actions asked while busy, in order.
    std::deque<BoxAction> waiting;

  private:
    struct Job {
        Work work;
        dad::Organizer org;
        uint64_t generation = 0;
        RowsInput rows_for;
    };
    std::optional<JobWorker<Job, Done>> worker_;
    bool busy_ = false;
    bool failed_ = false;
};

// Whether the action moves files or changes records, so waits behind a running batch.
bool waits_for_batch(const BoxAction& action);
// Runs `work` on the batch worker, or here when it cannot start.
void run_batch(BoxApp& app, BatchRunner::Work work);
// Ends a finished batch (once per frame), then runs the actions that waited for it until
// one starts another batch.
void take_batch(BoxApp& app);

}  // namespace doz::box
