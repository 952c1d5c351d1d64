/*
 * Carries file work over to a worker thread as a job that holds copies of the model's organizer
 * and listing inputs, then folds the result into the live model on the UI thread. run_batch hands
 * the work over, or does it on the spot when start returns false. take_batch later polls take and
 * applies records, listing and closing step in that order, then drains the waiting actions. busy_
 * spans the time from a successful send to the result's arrival, which keeps one batch in flight.
 */
#include "app/batch_runner.hpp"

#include <type_traits>
#include <utility>

#include "app/box_app.hpp"

namespace doz::box {

bool BatchRunner::start(const ItemModel& model, Work work,
                        std::shared_ptr<const std::function<void()>> hook) {
    // failed_ is never cleared, so after a failed spawn or a lost worker each later batch runs in
    // the caller.
    if (busy_ || failed_)
        return false;
    if (!worker_) {
        auto w = spawn_job_worker<Job, Done>("zaz-box-batch", [](Job job) {
            Done done;
            // The two stamps enclose the work alone. If the model holds stamp A and the work turns
            // A into B, take_batch moves the model to B only while the file still shows B.
            done.stamp_before = organizer_toml_stamp();
            done.end = job.work(job.org);
            done.stamp_after = organizer_toml_stamp();
            // A listing that would unhide recorded items persists them: that one stays on
            // the UI thread.
            if (done.end.relist && job.org.config.hidden.empty()) {
                done.listing = read_listings(job.org, std::move(job.rows_for));
                done.listing->generation = job.generation;
            }
            // Moved out last, because the hidden check and read_listings still need job.org.
            done.config = std::move(job.org.config);
            return done;
        });
        if (!w) {
            failed_ = true;
            return false;
        }
        worker_ = std::move(*w);
    }
    // Set before the send, so a quick job cannot finish without its hook.
    worker_->done.on_ready(std::move(hook));
    if (worker_->jobs.try_send(Job{std::move(work), model.org, model.listing_generation,
                                   model.rows_input()}) != TrySendStatus::sent)
        return false;
    busy_ = true;
    return true;
}

std::optional<BatchRunner::Done> BatchRunner::take() {
    if (!busy_ || !worker_)
        return std::nullopt;
    Received<Done> got = worker_->done.try_recv();
    if (got.status == RecvStatus::disconnected) {
        busy_ = false;
        failed_ = true;
        worker_.reset();
        return std::nullopt;
    }
    if (!got)
        return std::nullopt;
    busy_ = false;
    return std::move(got.value);
}

// A type missing from this list yields false without a compile error, so a new action that moves
// files must be added.
bool waits_for_batch(const BoxAction& action) {
    return std::visit(
        [](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            return std::is_same_v<A, act::Delete> || std::is_same_v<A, act::Rename> ||
                   std::is_same_v<A, act::AssignCategory> ||
                   std::is_same_v<A, act::ClearManualCategory> ||
                   std::is_same_v<A, act::ReclassifyAll> ||
                   std::is_same_v<A, act::CreateCategory> ||
                   std::is_same_v<A, act::CollectIntoCategory> || std::is_same_v<A, act::Collect> ||
                   std::is_same_v<A, act::ConfirmCollect> || std::is_same_v<A, act::PutBackAt> ||
                   std::is_same_v<A, act::PutBackAtCursor> || std::is_same_v<A, act::MoveInto> ||
                   std::is_same_v<A, act::ChooseFolderAndMove> ||
                   std::is_same_v<A, act::CreateFolder> || std::is_same_v<A, act::Refresh> ||
                   std::is_same_v<A, act::ToggleShowHidden>;
        },
        action);
}

// start receives a copy of `work`, which leaves this one intact for the fallback.
void run_batch(BoxApp& app, BatchRunner::Work work) {
    if (app.workers.batch.start(app.model, work, app.workers.ready_hook))
        return;
    apply_outcome(app, run_batch_here(app.model, work));
}

void take_batch(BoxApp& app) {
    std::optional<BatchRunner::Done> done = app.workers.batch.take();
    if (!done)
        return;
    ItemModel& m = app.model;
    // The options and categories the frames changed meanwhile are the UI thread's.
    take_records(m.config(), std::move(done->config));
    // The file changed by the records written above alone: nothing to take back from it.
    if (done->stamp_before == m.organizer_stamp && organizer_toml_stamp() == done->stamp_after)
        m.organizer_stamp = done->stamp_after;
    if (done->end.relist) {
        // A listing shown since the worker's read began is newer than the state it read:
        // read again here, as the operation always did.
        const bool taken = done->listing && m.apply_listings(std::move(*done->listing));
        // Also reached when recorded hidden items kept the worker from reading a listing.
        if (!taken)
            m.reload_items();
    }
    if (done->end.end)
        apply_outcome(app, done->end.end(m));
    // With A, B and C waiting, if A starts a batch, B and C stay queued until that one is taken.
    while (!app.workers.batch.busy() && !app.workers.batch.waiting.empty()) {
        BoxAction next = std::move(app.workers.batch.waiting.front());
        app.workers.batch.waiting.pop_front();
        apply_box_action(app, std::move(next));
    }
}

}  // namespace doz::box
