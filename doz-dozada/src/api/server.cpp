#include "api/server.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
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

// Connection threads in progress. Only the accept thread counts up; a finishing thread
// counts down and wakes the accept thread. A thread that is writing its reply is about to
// free its slot, and its client may already be reconnecting: the accept thread waits for
// such a slot instead of refusing the new connection.
struct ActiveCount {
    std::mutex mu;
    std::condition_variable freed;
    uint32_t count = 0;    // guarded by mu
    uint32_t closing = 0;  // guarded by mu: counted threads that are writing their reply

    // Takes a slot; false when all are taken by threads that are still reading.
    bool try_take(std::chrono::milliseconds grace) {
        std::unique_lock lock(mu);
        freed.wait_for(lock, grace, [&] { return count < kMaxApiConnections || closing == 0; });
        if (count >= kMaxApiConnections)
            return false;
        ++count;
        return true;
    }
    void start_closing() {
        std::lock_guard lock(mu);
        ++closing;
    }
    void release(bool was_closing) {
        {
            std::lock_guard lock(mu);
            --count;
            if (was_closing)
                --closing;
        }
        freed.notify_one();
    }
};
using Active = std::shared_ptr<ActiveCount>;

constexpr int kBindAttempts = 20;
constexpr auto kBindRetryWait = std::chrono::milliseconds(50);
// After a failed accept (descriptors used up, say) the loop pauses instead of spinning.
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(100);
// Longest wait for a thread that is writing its reply (its send time-out bounds it too).
constexpr auto kSlotGrace = std::chrono::milliseconds(1000);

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

// The connection threads: started on demand up to kMaxApiConnections and then kept, each
// serving one connection at a time (one request per connection), so a request costs no
// thread start. Accepted connections wait in `queue`; the slot count keeps it short.
struct ConnPool {
    std::mutex mu;
    std::condition_variable ready;
    std::deque<os::TcpStream> queue;  // guarded by mu
    uint32_t threads = 0;             // guarded by mu
    uint32_t idle = 0;                // guarded by mu
    bool closed = false;              // guarded by mu

    void close() {
        {
            std::lock_guard lock(mu);
            closed = true;
            queue.clear();
        }
        ready.notify_all();
    }
};
using Pool = std::shared_ptr<ConnPool>;

void api_conn_thread(Pool pool, std::shared_ptr<ApiShared> shared, Active active) {
    std::unique_lock lock(pool->mu);
    for (;;) {
        ++pool->idle;
        pool->ready.wait(lock, [&] { return pool->closed || !pool->queue.empty(); });
        --pool->idle;
        if (pool->closed) {
            --pool->threads;
            return;
        }
        os::TcpStream conn = std::move(pool->queue.front());
        pool->queue.pop_front();
        lock.unlock();
        handle_api_connection(std::move(conn), *shared, [&active] { active->start_closing(); });
        active->release(true);
        lock.lock();
    }
}

// Hands a connection (whose slot is taken) to an idle thread, starting one when none is
// idle. False when no thread could take it.
bool dispatch_connection(const Pool& pool, os::TcpStream conn,
                         const std::shared_ptr<ApiShared>& shared, const Active& active) {
    std::unique_lock lock(pool->mu);
    if (pool->idle <= pool->queue.size() && pool->threads < kMaxApiConnections) {
        ++pool->threads;
        lock.unlock();
        if (!spawn_named("doz-island-api-conn",
                         [pool, shared, active] { api_conn_thread(pool, shared, active); })) {
            lock.lock();
            --pool->threads;
            if (pool->threads == 0)
                return false;
        } else {
            lock.lock();
        }
    }
    pool->queue.push_back(std::move(conn));
    lock.unlock();
    pool->ready.notify_one();
    return true;
}

void api_accept_loop(os::TcpListener listener, std::shared_ptr<std::atomic<bool>> stop,
                     Active active, std::shared_ptr<ApiShared> shared) {
    Pool pool = std::make_shared<ConnPool>();
    struct CloseOnExit {
        Pool pool;
        ~CloseOnExit() { pool->close(); }
    } close_on_exit{pool};
    for (;;) {
        auto conn = listener.accept();
        if (!conn) {
            if (stop->load())
                return;
            std::this_thread::sleep_for(kAcceptErrorPause);
            continue;
        }
        if (stop->load())
            return;
        if (!active->try_take(kSlotGrace)) {
            (void)conn->set_write_timeout(kApiIoTimeout);
            write_api_response(*conn, 503, "Service Unavailable",
                               R"({"ok":false,"error":"too many connections"})");
            continue;
        }
        // If no thread can take it, the connection closes here.
        if (!dispatch_connection(pool, std::move(*conn), shared, active))
            active->release(false);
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
    }
    return *this;
}

void ApiServer::shutdown() {
    if (!stop)
        return;  // moved from
    stop->store(true);
    // Wakes the accept thread, which then sees the flag.
    (void)os::TcpStream::connect_loopback(port);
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
    Active active = std::make_shared<ActiveCount>();
    auto held = std::make_shared<os::TcpListener>(std::move(*listener));
    auto started = spawn_named("doz-island-api", [held, stop, active, shared] {
        api_accept_loop(std::move(*held), stop, active, shared);
    });
    if (!started)
        return std::nullopt;
    ::dozada::dozada_log(fmt::format("api: listening on 127.0.0.1:{}", port));
    return ApiServer(std::move(rx), std::move(shared), std::move(stop), port);
}

}  // namespace doz::dozada
