/*
 * Runs a small cycle: request() fills a job with copies and sets busy_, the worker reads, and
 * take() collects the result without blocking and clears busy_. The memo lives in the worker's
 * closure, so it carries over from one read to the next. The quiet flag is shared by the worker
 * and the waker, which looks at it before calling the hook.
 */
#include "model/listing_reader.hpp"

namespace doz::box {

bool ListingReader::start() {
    if (worker_)
        return true;
    // A failed start is remembered, so later requests return false at once instead of trying
    // again.
    if (failed_)
        return false;
    auto work = [memo = std::make_shared<ListingMemo>(), quiet = quiet_](Job job) {
        ListingRead read =
            read_listings(std::move(job.org), std::move(job.rows_for), job.request, *memo);
        read.generation = job.request.generation;
        quiet->store(read.same_listing);
        return read;
    };
    auto w = spawn_job_worker<Job, ListingRead>("zaz-box-listing", work, 1);
    if (!w) {
        failed_ = true;
        return false;
    }
    worker_ = std::move(*w);
    worker_->done.on_ready(waker());
    return true;
}

std::shared_ptr<const std::function<void()>> ListingReader::waker() const {
    if (!hook_)
        return nullptr;
    // The listing shown is still current: the next frame takes the read, none is run for
    // it.
    return std::make_shared<const std::function<void()>>([hook = hook_, quiet = quiet_] {
        if (!quiet->load())
            (*hook)();
    });
}

void ListingReader::on_ready(std::shared_ptr<const std::function<void()>> hook) {
    if (hook == hook_)
        return;
    hook_ = std::move(hook);
    if (worker_)
        worker_->done.on_ready(waker());
}

bool ListingReader::request(const ItemModel& model) {
    if (busy_)
        return true;
    if (!model.can_read_elsewhere() || !start())
        return false;
    if (worker_->jobs.try_send(Job{model.listing_request(), model.org, model.rows_input()}) !=
        TrySendStatus::sent)
        return false;
    busy_ = true;
    return true;
}

std::optional<ListingRead> ListingReader::take() {
    if (!busy_ || !worker_)
        return std::nullopt;
    Received<ListingRead> got = worker_->done.try_recv();
    // Without clearing busy_ here, a worker that is gone would leave request() promising a result
    // forever.
    if (got.status == RecvStatus::disconnected) {
        busy_ = false;
        return std::nullopt;
    }
    if (!got)
        return std::nullopt;
    busy_ = false;
    return std::move(got.value);
}

}  // namespace doz::box
