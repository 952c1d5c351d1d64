#pragma once
// The panel's listings read off the UI thread: one read at a time on the worker
// "zaz-box-listing" (started with the first request) over copies of the organizer and
// the expanded folders; the UI thread takes the result and swaps it into the model whole
// (ItemModel::apply_listings), so a frame never shows half a listing.
//
// Threads: the UI thread owns a ListingReader; only read_listings runs on the worker.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "doz/job_worker.hpp"
#include "model/item_model.hpp"

namespace doz::box {

class ListingReader {
  public:
    ListingReader() = default;
    ListingReader(ListingReader&&) noexcept = default;
    ListingReader& operator=(ListingReader&&) noexcept = default;

    // Asks for a read of `model`'s folders; true also while one is under way (its result
    // comes first). False when the read must stay on the UI thread (the model's hidden
    // records are to be cleared) or the worker cannot start: the caller reloads then.
    bool request(const ItemModel& model);
    // The finished read, if any.
    std::optional<ListingRead> take();
    bool busy() const { return busy_; }
    // Called on the worker's thread when a read is done (the UI loop's wake-up), unless
    // the read found the listing shown unchanged.
    void on_ready(std::shared_ptr<const std::function<void()>> hook);

  private:
    struct Job {
        ListingRead request;
        dad::Organizer org;
        RowsInput rows_for;
    };
    bool start();
    std::shared_ptr<const std::function<void()>> waker() const;

    // One job at a time (busy_), so neither queue grows.
    std::optional<JobWorker<Job, ListingRead>> worker_;
    bool busy_ = false;
    bool failed_ = false;
    std::shared_ptr<const std::function<void()>> hook_;
    // Set by the worker before its result is sent: the read changed nothing shown.
    std::shared_ptr<std::atomic<bool>> quiet_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace doz::box
