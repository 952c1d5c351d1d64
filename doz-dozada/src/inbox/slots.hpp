#pragma once
// The channels' sending slots and the state slots shared by the inbox listener threads
// and the GUI thread: a listener thread sends through the process-wide slot of its kind,
// never through a sender of its own, so a restart reroutes an old thread's last messages
// into the new channel.
//
// Threads: any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "doz/channel.hpp"
#include "inbox/inbox.hpp"

namespace doz::dozada {

// A mutex-guarded optional sender shared by all threads of one listener kind.
template <class T>
class SenderSlot {
  public:
    void replace(Sender<T> sender) {
        std::lock_guard lock(mu_);
        sender_ = std::move(sender);
    }
    // Drops the message when the slot is empty or its channel closed.
    void send(T value) {
        std::lock_guard lock(mu_);
        if (sender_)
            sender_->send(std::move(value));
    }

  private:
    std::mutex mu_;
    std::optional<Sender<T>> sender_;  // guarded by mu_
};

SenderSlot<InboxEvent::Flash>& flash_sender();
SenderSlot<InboxEvent::Toast>& toast_sender();
SenderSlot<InboxEvent::Mail>& mail_sender();

// One listener's state, written by its thread and read by the GUI thread.
class StateSlot {
  public:
    explicit StateSlot(SourceState initial) : state_(std::move(initial)) {}
    void set(SourceState s) {
        std::lock_guard lock(mu_);
        state_ = std::move(s);
    }
    SourceState get() const {
        std::lock_guard lock(mu_);
        return state_;
    }

  private:
    mutable std::mutex mu_;
    SourceState state_;  // guarded by mu_
};
using SharedState = std::shared_ptr<StateSlot>;

// Replaces the slot's state.
inline void set_channel_status(StateSlot& slot, SourceState state) {
    slot.set(std::move(state));
}

// Where the taskbar listener leaves the means to wake it: filled by the thread once its
// display connection is open, emptied when it ends.
class WakeSlot {
  public:
    void store(std::function<void()> wake) {
        std::lock_guard lock(mu_);
        wake_ = std::move(wake);
    }
    void clear() { store({}); }
    bool filled() {
        std::lock_guard lock(mu_);
        return static_cast<bool>(wake_);
    }
    // Calls the stored waker, if any; true when there was one.
    bool wake() {
        std::lock_guard lock(mu_);
        if (!wake_)
            return false;
        wake_();
        return true;
    }

  private:
    std::mutex mu_;
    std::function<void()> wake_;  // guarded by mu_
};

}  // namespace doz::dozada
