#include "model/listing_reader.hpp"

#include <chrono>

#include <memory>

namespace doz::box {

bool ListingReader::start() {
    if (jobs_)
        return true;
    if (failed_)
        return false;
    auto [job_tx, job_rx] = make_channel<Job>(1);
    auto [done_tx, done_rx] = make_channel<ListingRead>(1);
    // std::function wants a copyable body: the receiver is shared with it.
    auto body = [rx = std::make_shared<Receiver<Job>>(std::move(job_rx)),
                 tx = std::move(done_tx)](const StopFlag& stop) mutable {
        while (!stop->load()) {
            Received<Job> got = rx->recv_timeout(std::chrono::milliseconds(500));
            if (got.status == RecvStatus::disconnected)
                return;
            if (!got)
                continue;
            ListingRead read =
                read_listings(std::move(got.value->org), std::move(got.value->rows_for));
            read.generation = got.value->request.generation;
            got.value.reset();
            if (!tx.send(std::move(read)))
                return;
        }
    };
    Result<Worker> w = spawn_worker("zaz-box-listing", std::move(body));
    if (!w) {
        failed_ = true;
        return false;
    }
    worker_ = std::move(*w);
    jobs_ = std::move(job_tx);
    done_ = std::move(done_rx);
    done_->on_ready(hook_);
    return true;
}

void ListingReader::on_ready(std::shared_ptr<const std::function<void()>> hook) {
    hook_ = std::move(hook);
    if (done_)
        done_->on_ready(hook_);
}

bool ListingReader::request(const ItemModel& model) {
    if (busy_)
        return true;
    if (!model.can_read_elsewhere() || !start())
        return false;
    if (jobs_->try_send(Job{model.listing_request(), model.org, model.rows_input()}) !=
        TrySendStatus::sent)
        return false;
    busy_ = true;
    return true;
}

std::optional<ListingRead> ListingReader::take() {
    if (!busy_ || !done_)
        return std::nullopt;
    Received<ListingRead> got = done_->try_recv();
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
