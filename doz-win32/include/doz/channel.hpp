#pragma once
// A channel between threads: any number of copyable Senders, one movable Receiver.
//
// make_channel<T>(capacity) makes a bounded channel (send blocks while `capacity`
// values wait; capacity 0 counts as 1); make_channel<T>(kUnbounded) or
// make_unbounded_channel<T>() one that never blocks the sender.
// - send fails (returns false) once the receiver is gone or closed;
// - the receiver sees "disconnected" once every sender is gone or one of them called
//   close(), after it has taken the values still queued;
// - destroying the Receiver closes it: blocked senders wake and fail, queued values
//   are dropped;
// - Receiver::on_ready names a callable that each send and the disconnect call, on the
//   sender's thread, once the receiver can see them: a loop that drains without waiting
//   learns that there is something to take. Nothing is called once the receiver is gone.
//
// Threads: Senders (each copy on its own thread or shared under the caller's lock) and
// the Receiver may be used from any threads at the same time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace doz {

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

enum class RecvStatus { value, empty, timeout, disconnected };
enum class TrySendStatus { sent, full, disconnected };

template <class T>
struct Received {
    RecvStatus status = RecvStatus::empty;
    std::optional<T> value;  // set when status is `value`
    explicit operator bool() const { return status == RecvStatus::value; }
};

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

    std::mutex mu;
    std::condition_variable readable;  // a value arrived or the senders left
    std::condition_variable writable;  // room was made or the receiver left
    std::deque<T> queue;               // guarded by mu
    std::size_t senders = 0;           // guarded by mu
    bool send_closed = false;          // guarded by mu: a sender called close()
    bool receiver_gone = false;        // guarded by mu
    std::shared_ptr<const std::function<void()>> on_ready;  // guarded by mu
    const std::size_t capacity;

    bool disconnected_for_receiver() const { return senders == 0 || send_closed; }
    // The hook as it is now; called after the lock is let go.
    std::shared_ptr<const std::function<void()>> ready_hook_locked() const { return on_ready; }
};

inline void call_ready(const std::shared_ptr<const std::function<void()>>& hook) {
    if (hook && *hook)
        (*hook)();
}

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity);

template <class T>
class Sender {
  public:
    // A sender of no channel: every send fails.
    Sender() = default;
    Sender(const Sender& o) : state_(o.state_) { attach(); }
    Sender& operator=(const Sender& o) {
        if (this != &o) {
            detach();
            state_ = o.state_;
            attach();
        }
        return *this;
    }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender&& o) noexcept {
        if (this != &o) {
            detach();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    ~Sender() { detach(); }

    // Queues `value`, waiting for room in a bounded channel. False when the receiver is
    // gone (the value is dropped).
    bool send(T value) {
        if (!state_)
            return false;
        std::unique_lock lock(state_->mu);
        state_->writable.wait(lock, [&] {
            return state_->receiver_gone || state_->send_closed ||
                   state_->queue.size() < state_->capacity;
        });
        if (state_->receiver_gone || state_->send_closed)
            return false;
        state_->queue.push_back(std::move(value));
        auto hook = state_->ready_hook_locked();
        lock.unlock();
        state_->readable.notify_one();
        detail::call_ready(hook);
        return true;
    }

    // Queues `value` when there is room now.
    TrySendStatus try_send(T value) {
        if (!state_)
            return TrySendStatus::disconnected;
        std::unique_lock lock(state_->mu);
        if (state_->receiver_gone || state_->send_closed)
            return TrySendStatus::disconnected;
        if (state_->queue.size() >= state_->capacity)
            return TrySendStatus::full;
        state_->queue.push_back(std::move(value));
        auto hook = state_->ready_hook_locked();
        lock.unlock();
        state_->readable.notify_one();
        detail::call_ready(hook);
        return TrySendStatus::sent;
    }

    // Ends the channel for the receiver (after the queued values) and for every sender.
    void close() {
        if (!state_)
            return;
        std::shared_ptr<const std::function<void()>> hook;
        {
            std::lock_guard lock(state_->mu);
            state_->send_closed = true;
            if (!state_->receiver_gone)
                hook = state_->ready_hook_locked();
        }
        state_->readable.notify_all();
        state_->writable.notify_all();
        detail::call_ready(hook);
    }

    // True while the receiver exists and nobody closed the channel.
    bool is_connected() const {
        if (!state_)
            return false;
        std::lock_guard lock(state_->mu);
        return !state_->receiver_gone && !state_->send_closed;
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }
    void attach() {
        if (!state_)
            return;
        std::lock_guard lock(state_->mu);
        ++state_->senders;
    }
    void detach() {
        if (!state_)
            return;
        bool last;
        std::shared_ptr<const std::function<void()>> hook;
        {
            std::lock_guard lock(state_->mu);
            last = --state_->senders == 0;
            if (last && !state_->receiver_gone)
                hook = state_->ready_hook_locked();
        }
        if (last) {
            state_->readable.notify_all();
            detail::call_ready(hook);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
  public:
    // A receiver of no channel: always disconnected.
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            close();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // A queued value, or `empty`, or `disconnected` when nothing is queued and the
    // senders are gone.
    Received<T> try_recv() {
        if (!state_)
            return {RecvStatus::disconnected, std::nullopt};
        std::lock_guard lock(state_->mu);
        return take_locked();
    }

    // Waits for a value; nothing once the channel is disconnected and drained.
    std::optional<T> recv() {
        if (!state_)
            return std::nullopt;
        std::unique_lock lock(state_->mu);
        state_->readable.wait(
            lock, [&] { return !state_->queue.empty() || state_->disconnected_for_receiver(); });
        Received<T> r = take_locked();
        lock.unlock();
        return std::move(r.value);
    }

    // Waits up to `timeout` for a value: `value`, `timeout` or `disconnected`.
    Received<T> recv_timeout(std::chrono::milliseconds timeout) {
        if (!state_)
            return {RecvStatus::disconnected, std::nullopt};
        std::unique_lock lock(state_->mu);
        bool ready = state_->readable.wait_for(lock, timeout, [&] {
            return !state_->queue.empty() || state_->disconnected_for_receiver();
        });
        if (!ready)
            return {RecvStatus::timeout, std::nullopt};
        return take_locked();
    }
    Received<T> recv_timeout_ms(long long ms) {
        return recv_timeout(std::chrono::milliseconds(ms));
    }

    // Calls `hook` on the sender's thread after every later send and when the channel
    // disconnects; at once when something is queued already or it is disconnected. The
    // same hook given again changes nothing; an empty one removes it.
    void on_ready(std::shared_ptr<const std::function<void()>> hook) {
        if (!state_)
            return;
        bool now;
        {
            std::lock_guard lock(state_->mu);
            if (state_->on_ready == hook)
                return;
            state_->on_ready = hook;
            now = !state_->queue.empty() || state_->disconnected_for_receiver();
        }
        if (now)
            detail::call_ready(hook);
    }

    // Refuses further sends and drops the queued values.
    void close() {
        if (!state_)
            return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mu);
            state_->receiver_gone = true;
            dropped.swap(state_->queue);
        }
        state_->writable.notify_all();
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}

    Received<T> take_locked() {
        if (!state_->queue.empty()) {
            Received<T> r{RecvStatus::value, std::move(state_->queue.front())};
            state_->queue.pop_front();
            state_->writable.notify_one();
            return r;
        }
        if (state_->disconnected_for_receiver())
            return {RecvStatus::disconnected, std::nullopt};
        return {RecvStatus::empty, std::nullopt};
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
    return make_channel<T>(kUnbounded);
}

}  // namespace doz
