#include "api/server.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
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
// connection thread. A connection thread accepts for itself, so a connection reaches the
// thread that serves it without passing through another thread. Threads are started on
// demand and kept: a thread that finishes a request takes the next waiting connection at
// once, and with none waiting it parks unless no other thread is in accept, so a busy
// server runs on as few threads as keep up, each finding its next request already there.
// The accept thread starts or unparks another thread when a connection waits and no
// connection was taken for kGrowAfter (slow clients hold the others, or the threads do
// not get to run), and takes a connection itself only while all 16 threads are reading a
// request, to refuse it. A thread that is writing its reply is about to take the next
// connection, and its client may already be reconnecting: while one is, nothing is
// refused.
// A connection that would be refused but whose whole head came with it (a prompt client, not
// one that trickles its bytes) is held instead and served by the next thread that finishes
// its request; so clients that trickle their requests into every thread delay a prompt one
// by at most the request deadline, rather than shutting it out.
// A request's own way through takes no lock: on a busy machine a thread that sleeps on a
// lock held by a preempted one waits for both to be scheduled again. The counts it keeps
// are atomic; the lock guards parking, starting threads and the accept thread's waits.
struct ConnSlots {
    explicit ConnSlots(os::TcpListener l) : listener(std::move(l)) {}

    os::TcpListener listener;
    std::mutex mu;
    std::condition_variable changed;   // the accept thread's, and threads kept from accept
    std::condition_variable unparked;  // parked threads'
    uint32_t threads = 0;              // guarded by mu: connection threads started and not ended
    uint32_t parked = 0;               // guarded by mu: the ones parked
    uint32_t wake_tickets = 0;         // guarded by mu: parked threads called back, not yet up
    std::atomic<uint32_t> busy{0};     // of the threads, the ones serving a connection
    std::atomic<uint32_t> closing{0};  // of the busy, the ones writing their reply
    std::atomic<uint32_t> waiting{0};  // the ones in accept
    std::atomic<uint64_t> taken{0};    // connections taken by connection threads
    // Set only by the accept thread while it takes a connection, written under mu.
    std::atomic<bool> refusing{false};
    std::atomic<bool> closed{false};      // written under mu
    std::deque<os::TcpStream> held;       // guarded by mu: prompt connections waiting for a thread
    std::atomic<uint32_t> held_count{0};  // held.size(), read without the lock

    // Every thread is reading a request: a connection pending now is one too many.
    bool full() const { return busy.load() >= kMaxApiConnections && closing.load() == 0; }

    // A held connection, for a thread that has finished its request.
    std::optional<os::TcpStream> take_held() {
        if (held_count.load() == 0)
            return std::nullopt;
        std::lock_guard lock(mu);
        if (held.empty())
            return std::nullopt;
        os::TcpStream conn = std::move(held.front());
        held.pop_front();
        held_count.fetch_sub(1);
        return conn;
    }

    // Holds `conn` for the next thread that finishes; gives it back when there is no room or
    // no thread is sure to come for it.
    std::optional<os::TcpStream> hold(os::TcpStream conn) {
        const intptr_t fd = conn.native_handle();
        {
            std::lock_guard lock(mu);
            if (closed.load() || held.size() >= kMaxApiConnections)
                return conn;
            held.push_back(std::move(conn));
            held_count.fetch_add(1);
        }
        // Paired with a finishing thread's decrement of `busy` and load of `held_count`: with
        // every thread still busy, each looks at the held ones when it finishes. One that
        // finished since may not have looked; the connection is then refused after all.
        if (busy.load() >= kMaxApiConnections)
            return std::nullopt;
        std::lock_guard lock(mu);
        auto it = std::find_if(held.begin(), held.end(),
                               [fd](const os::TcpStream& s) { return s.native_handle() == fd; });
        if (it == held.end())
            return std::nullopt;  // a thread has taken it already
        os::TcpStream back = std::move(*it);
        held.erase(it);
        held_count.fetch_sub(1);
        return back;
    }

    // Wakes the threads waiting on `changed` for a state that the atomics show.
    void notify_changed() {
        { std::lock_guard lock(mu); }
        changed.notify_all();
    }

    // Counts the calling thread in accept, unless the accept thread is refusing; then it
    // waits until that is over. False once the slots are closed.
    bool enter_accept() {
        for (;;) {
            // Paired with the accept thread's store of `refusing` and load of `waiting`:
            // of the two, at least one sees the other.
            waiting.fetch_add(1);
            if (!refusing.load())
                break;
            waiting.fetch_sub(1);
            std::unique_lock lock(mu);
            changed.wait(lock, [&] { return closed.load() || !refusing.load(); });
            if (closed.load())
                return false;
        }
        if (!closed.load())
            return true;
        waiting.fetch_sub(1);
        return false;
    }

    // Parks the calling thread until the accept thread calls it back; false once closed.
    bool park() {
        std::unique_lock lock(mu);
        ++parked;
        unparked.wait(lock, [&] { return closed.load() || wake_tickets > 0; });
        --parked;
        if (closed.load())
            return false;
        --wake_tickets;
        return true;
    }

    // Wakes every thread: in accept, parked, or waiting for a pending connection or on
    // `changed`.
    void close() {
        std::deque<os::TcpStream> dropped;
        {
            std::lock_guard lock(mu);
            closed = true;
            dropped.swap(held);
            held_count = 0;
        }
        changed.notify_all();
        unparked.notify_all();
        listener.shutdown();
    }
};
using Slots = std::shared_ptr<ConnSlots>;

constexpr int kBindAttempts = 20;
constexpr auto kBindRetryWait = std::chrono::milliseconds(50);
// After a failed accept (descriptors used up, say) the loop pauses instead of spinning.
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(100);
// How long a connection may wait while no thread takes one, before one more thread runs.
constexpr auto kGrowAfter = std::chrono::milliseconds(2);

// How long a connection that would be refused may take to bring its whole head, to be held
// for a thread instead.
constexpr auto kPromptHeadWait = std::chrono::milliseconds(20);

// Whether the whole head of the connection's request is there within kPromptHeadWait.
bool arrived_whole(os::TcpStream& conn) {
    const int64_t until = os::monotonic_millis() + kPromptHeadWait.count();
    char buf[kMaxHeadBytes];
    for (;;) {
        auto n = conn.peek(buf);
        if (!n)
            return false;
        std::string_view seen(buf, *n);
        if (seen.find("\r\n\r\n") != std::string_view::npos ||
            seen.find("\n\n") != std::string_view::npos)
            return true;
        if (*n == sizeof buf || os::monotonic_millis() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// A fresh token in the token file, readable by the user only.
// The texts quote the cause whole, so they are no longer OS errors themselves.
Status make_token() {
    uint8_t bytes[32];
    if (auto ok = os::random_bytes(bytes); !ok)
        return fail(ErrorKind::other, fmt::format("getrandom 失败：{}", ok.error().message()));
    std::string hex;
    hex.reserve(64);
    for (uint8_t b : bytes)
        hex += fmt::format("{:02x}", b);
    std::filesystem::path path = dozada_api_token_path();
    // A file that gets replaced keeps its mode; removing it first makes the new one 0600.
    os::remove_file_quiet(path);
    if (auto ok = atomic_write(path, hex); !ok)
        return fail(ErrorKind::other, fmt::format("写入 token 失败：{}", ok.error().message()));
    return {};
}

void api_conn_thread(Slots slots, std::shared_ptr<ApiShared> shared,
                     std::shared_ptr<std::atomic<bool>> stop);

// Starts one more connection thread; it is already counted in `threads`.
void start_conn_thread(const Slots& slots, const std::shared_ptr<ApiShared>& shared,
                       const std::shared_ptr<std::atomic<bool>>& stop) {
    if (spawn_named("doz-island-api-conn",
                    [slots, shared, stop] { api_conn_thread(slots, shared, stop); }))
        return;
    std::lock_guard lock(slots->mu);
    --slots->threads;
}

void api_conn_thread(Slots slots, std::shared_ptr<ApiShared> shared,
                     std::shared_ptr<std::atomic<bool>> stop) {
    for (;;) {
        std::optional<os::TcpStream> conn = slots->take_held();
        if (!conn) {
            if (!slots->enter_accept())
                return;
            auto accepted = slots->listener.accept();
            slots->waiting.fetch_sub(1);
            if (stop->load())
                return;
            if (!accepted) {
                std::this_thread::sleep_for(kAcceptErrorPause);
                continue;
            }
            conn = std::move(*accepted);
        }
        slots->busy.fetch_add(1);
        slots->taken.fetch_add(1);
        if (slots->full())
            slots->notify_changed();
        handle_api_connection(std::move(*conn), *shared, [&slots] { slots->closing.fetch_add(1); });
        // Busy first: a moment of "busy and none closing" would refuse a connection.
        slots->busy.fetch_sub(1);
        slots->closing.fetch_sub(1);
        if (slots->held_count.load() > 0)
            continue;
        // With no other thread in accept, this one goes there without looking.
        if (slots->waiting.load() == 0 ||
            slots->listener.wait_pending(std::chrono::milliseconds(0)).value_or(true))
            continue;
        if (!slots->park())
            return;
    }
}

// Adds a thread when connections wait and none is taken, and refuses connections while
// every connection thread is reading a request.
void api_accept_loop(Slots slots, std::shared_ptr<ApiShared> shared,
                     std::shared_ptr<std::atomic<bool>> stop) {
    for (;;) {
        if (auto ready = slots->listener.wait_pending(std::chrono::milliseconds(-1)); !ready) {
            std::this_thread::sleep_for(kAcceptErrorPause);
            continue;
        }
        std::unique_lock lock(slots->mu);
        if (slots->closed)
            return;
        if (!slots->full()) {
            uint64_t seen = slots->taken.load();
            slots->changed.wait_for(lock, kGrowAfter,
                                    [&] { return slots->closed.load() || slots->full(); });
            if (slots->closed)
                return;
            if (!slots->full()) {
                // A connection taken shows the threads keep up. A thread in accept that
                // took none meanwhile is not running, and another takes the connection
                // just as well.
                if (slots->taken.load() != seen)
                    continue;
                if (slots->parked > slots->wake_tickets) {
                    ++slots->wake_tickets;
                    lock.unlock();
                    slots->unparked.notify_one();
                } else if (slots->parked == 0 && slots->threads < kMaxApiConnections) {
                    ++slots->threads;
                    lock.unlock();
                    start_conn_thread(slots, shared, stop);
                }
                continue;
            }
        }
        slots->refusing = true;
        // A thread that finished its request since, or reached accept after all, takes
        // the connection instead.
        if (slots->waiting.load() != 0 || !slots->full()) {
            slots->refusing = false;
            lock.unlock();
            slots->changed.notify_all();
            continue;
        }
        lock.unlock();
        // No connection thread is in accept now, nor gets there before `refusing` is
        // cleared, so a connection pending now is still there for this accept.
        std::optional<os::TcpStream> conn;
        if (auto pending = slots->listener.wait_pending(std::chrono::milliseconds(0));
            pending && *pending) {
            if (auto c = slots->listener.accept())
                conn = std::move(*c);
        }
        lock.lock();
        slots->refusing = false;
        lock.unlock();
        slots->changed.notify_all();
        if (stop->load())
            return;
        if (conn && arrived_whole(*conn))
            conn = slots->hold(std::move(*conn));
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
                fmt::format("api: token unavailable ({}); API disabled", made.error().text()));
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
    // Requests are read and replies and refusals sent within the I/O time-out; accepted
    // sockets take it over.
    (void)listener->set_stream_read_timeout(kApiIoTimeout);
    (void)listener->set_stream_write_timeout(kApiIoTimeout);
    Slots slots = std::make_shared<ConnSlots>(std::move(*listener));
    if (!spawn_named("doz-island-api",
                     [slots, shared, stop] { api_accept_loop(slots, shared, stop); }))
        return std::nullopt;
    {
        std::lock_guard lock(slots->mu);
        slots->threads = 1;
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
