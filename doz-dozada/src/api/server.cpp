#include "api/server.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/http.hpp"
#include "api/routes.hpp"
#include "doz/config_store.hpp"
#include "doz/os/clock.hpp"
#include "doz/os/files.hpp"
#include "doz/os/random.hpp"
#include "doz/os/socket.hpp"
#include "doz/thread.hpp"
#include "log.hpp"
#include "settings/config.hpp"
#include "settings/credentials.hpp"

namespace doz::dozada {
namespace {

// The listener and the count of connection threads, shared by the accept thread and every
// connection thread. An idle connection thread waits in accept itself, so a connection
// reaches the thread that serves it without passing through another thread. The accept
// thread takes a connection only while all 16 threads are reading a request, to refuse it.
// A thread that is writing its reply is about to take the next connection, and its client
// may already be reconnecting: while one is, nothing is refused.
struct ConnSlots {
    explicit ConnSlots(os::TcpListener l) : listener(std::move(l)) {}

    os::TcpListener listener;
    std::mutex mu;
    std::condition_variable changed;
    uint32_t threads = 0;   // guarded by mu: connection threads started and not ended
    uint32_t idle = 0;      // guarded by mu: of those, the ones not serving a connection
    uint32_t busy = 0;      // guarded by mu: the ones serving a connection
    uint32_t closing = 0;   // guarded by mu: of the busy, the ones writing their reply
    bool refusing = false;  // guarded by mu: the accept thread is taking a connection
    bool closed = false;    // guarded by mu

    // Every thread is reading a request: a connection pending now is one too many.
    bool full() const { return busy >= kMaxApiConnections && closing == 0; }

    // Wakes every thread, in accept, in a wait for a pending connection or on `changed`.
    void close() {
        {
            std::lock_guard lock(mu);
            closed = true;
        }
        changed.notify_all();
        listener.shutdown();
    }
};
using Slots = std::shared_ptr<ConnSlots>;

constexpr int kBindAttempts = 20;
constexpr auto kBindRetryWait = std::chrono::milliseconds(50);
// After a failed accept (descriptors used up, say) the loop pauses instead of spinning.
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(100);

// A fresh token in the token file, readable by the user only.
std::expected<void, std::string> make_token() {
    uint8_t bytes[32];
    if (auto ok = os::random_bytes(bytes); !ok)
        return std::unexpected(fmt::format("getrandom 失败：{}", ok.error().message()));
    std::string hex;
    hex.reserve(64);
    for (uint8_t b : bytes)
        hex += fmt::format("{:02x}", b);
    std::filesystem::path path = dozada_api_token_path();
    // A file that gets replaced keeps its mode; removing it first makes the new one 0600.
    os::remove_file_quiet(path);
    if (auto ok = atomic_write(path, hex); !ok)
        return std::unexpected(fmt::format("写入 token 失败：{}", ok.error().message()));
    return {};
}

void api_conn_thread(Slots slots, std::shared_ptr<ApiShared> shared,
                     std::shared_ptr<std::atomic<bool>> stop);

// Starts one more connection thread; its slot in `threads` and `idle` is already taken.
void start_conn_thread(const Slots& slots, const std::shared_ptr<ApiShared>& shared,
                       const std::shared_ptr<std::atomic<bool>>& stop) {
    if (spawn_named("doz-island-api-conn",
                    [slots, shared, stop] { api_conn_thread(slots, shared, stop); }))
        return;
    std::lock_guard lock(slots->mu);
    --slots->threads;
    --slots->idle;
}

// Started on demand: a thread that takes the last idle slot starts the next thread, up to
// kMaxApiConnections, and threads are kept, so a request costs no thread start.
void api_conn_thread(Slots slots, std::shared_ptr<ApiShared> shared,
                     std::shared_ptr<std::atomic<bool>> stop) {
    for (;;) {
        auto conn = slots->listener.accept();
        if (stop->load())
            return;
        if (!conn) {
            std::this_thread::sleep_for(kAcceptErrorPause);
            continue;
        }
        bool start_next = false, now_full = false;
        {
            std::lock_guard lock(slots->mu);
            --slots->idle;
            ++slots->busy;
            if (slots->idle == 0 && slots->threads < kMaxApiConnections) {
                ++slots->threads;
                ++slots->idle;
                start_next = true;
            }
            now_full = slots->full();
        }
        if (now_full)
            slots->changed.notify_all();
        if (start_next)
            start_conn_thread(slots, shared, stop);
        handle_api_connection(std::move(*conn), *shared, [&slots] {
            std::lock_guard lock(slots->mu);
            ++slots->closing;
        });
        std::unique_lock lock(slots->mu);
        --slots->busy;
        --slots->closing;
        ++slots->idle;
        // The accept thread counted on this thread staying out of accept.
        slots->changed.wait(lock, [&] { return !slots->refusing; });
    }
}

// Refuses connections while every connection thread is reading a request.
void api_accept_loop(Slots slots, std::shared_ptr<std::atomic<bool>> stop) {
    for (;;) {
        {
            std::unique_lock lock(slots->mu);
            slots->changed.wait(lock, [&] { return slots->closed || slots->full(); });
            if (slots->closed)
                return;
        }
        // A connection that arrives after a thread freed its slot is taken by that thread,
        // and the check below lets it.
        if (auto ready = slots->listener.wait_pending(std::chrono::milliseconds(-1)); !ready) {
            std::this_thread::sleep_for(kAcceptErrorPause);
            continue;
        }
        {
            std::lock_guard lock(slots->mu);
            if (slots->closed)
                return;
            if (!slots->full())
                continue;
            slots->refusing = true;
        }
        // No connection thread is in accept now, nor gets there before `refusing` is
        // cleared, so a connection pending now is still there for this accept.
        std::optional<os::TcpStream> conn;
        if (auto pending = slots->listener.wait_pending(std::chrono::milliseconds(0));
            pending && *pending) {
            if (auto c = slots->listener.accept())
                conn = std::move(*c);
        }
        {
            std::lock_guard lock(slots->mu);
            slots->refusing = false;
        }
        slots->changed.notify_all();
        if (stop->load())
            return;
        if (conn) {
            (void)conn->set_write_timeout(kApiIoTimeout);
            write_api_response(*conn, 503, "Service Unavailable",
                               R"({"ok":false,"error":"too many connections"})");
        }
    }
}

}  // namespace

ApiShared::ApiShared(Sender<ApiEvent> tx)
    : events_tx(std::move(tx)), token_path(dozada_api_token_path()) {}

uint64_t unix_now() {
    int64_t ms = os::unix_millis();
    return ms > 0 ? static_cast<uint64_t>(ms / 1000) : 0;
}

ApiServer& ApiServer::operator=(ApiServer&& other) noexcept {
    if (this != &other) {
        shutdown();
        events = std::move(other.events);
        shared = std::move(other.shared);
        stop = std::move(other.stop);
        port = other.port;
        wake_ = std::move(other.wake_);
    }
    return *this;
}

void ApiServer::shutdown() {
    if (!stop)
        return;  // moved from
    stop->store(true);
    if (wake_)
        wake_();
    events.close();
    shared.reset();
    stop.reset();
}

std::optional<ApiServer> start_api_server(bool enabled, uint16_t port) {
    if (!enabled)
        return std::nullopt;
    if (!read_api_token()) {
        if (auto made = make_token(); !made) {
            ::dozada::dozada_log(
                fmt::format("api: token unavailable ({}); API disabled", made.error()));
            return std::nullopt;
        }
    }

    std::optional<os::TcpListener> listener;
    std::string last_error;
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        auto l = os::TcpListener::bind_loopback(port, 128);
        if (l) {
            listener = std::move(*l);
            break;
        }
        last_error = l.error().message();
        std::this_thread::sleep_for(kBindRetryWait);
    }
    if (!listener) {
        ::dozada::dozada_log(
            fmt::format("api: bind 127.0.0.1:{} failed ({}); API disabled", port, last_error));
        return std::nullopt;
    }

    auto [tx, rx] = make_unbounded_channel<ApiEvent>();
    auto shared = std::make_shared<ApiShared>(std::move(tx));
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Replies and refusals are sent within the I/O time-out; accepted sockets take it over.
    (void)listener->set_stream_write_timeout(kApiIoTimeout);
    Slots slots = std::make_shared<ConnSlots>(std::move(*listener));
    if (!spawn_named("doz-island-api", [slots, stop] { api_accept_loop(slots, stop); }))
        return std::nullopt;
    {
        std::lock_guard lock(slots->mu);
        slots->threads = 1;
        slots->idle = 1;
    }
    start_conn_thread(slots, shared, stop);
    bool no_thread = false;
    {
        std::lock_guard lock(slots->mu);
        no_thread = slots->threads == 0;
    }
    if (no_thread) {
        stop->store(true);
        slots->close();
        return std::nullopt;
    }
    ::dozada::dozada_log(fmt::format("api: listening on 127.0.0.1:{}", port));
    return ApiServer(std::move(rx), std::move(shared), std::move(stop), port,
                     [slots] { slots->close(); });
}

}  // namespace doz::dozada
