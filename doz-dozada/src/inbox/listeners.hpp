#pragma once
// The inbox listeners' handle, the channels between the listener threads and the GUI
// thread, and the shared state slots.
//
// Every start makes a fresh unbounded channel per listener it starts (the GUI thread
// drains them on every tick, so they stay short) and puts the sending end into the
// process-wide slot of its kind; listener threads send through the slot, never through a
// sender of their own, so a restart reroutes an old thread's last messages into the new
// channel. Dropping the handle stops its threads; the ones holding a display or bus
// connection are waited for (bounded, see ExitGate), the mail thread is not.
//
// Threads: the slots may be used from any thread; the handle belongs to the GUI thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "doz/channel.hpp"
#include "doz/thread.hpp"
#include "inbox/inbox.hpp"
#include "sys/exit_gate.hpp"

namespace doz::dozada {

struct DozadaConfig;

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

struct TaskbarPart {
    Receiver<InboxEvent::Flash> receiver;
    StopFlag stop;
    std::shared_ptr<WakeSlot> window;
    std::shared_ptr<ExitGate> gate;

    TaskbarPart() = default;
    TaskbarPart(TaskbarPart&&) noexcept = default;
    TaskbarPart& operator=(TaskbarPart&&) noexcept;  // stops the part it replaces
    ~TaskbarPart();  // sets stop, wakes the thread and waits for it (bounded)
};

struct NotificationPart {
    Receiver<InboxEvent::Toast> receiver;
    SharedState toast_state;
    StopFlag stop;
    bool qq_flag = false;
    bool system_flag = false;
    std::shared_ptr<ExitGate> gate;

    NotificationPart() = default;
    NotificationPart(NotificationPart&&) noexcept = default;
    NotificationPart& operator=(NotificationPart&&) noexcept;  // stops the part it replaces
    ~NotificationPart();  // sets stop and waits for the thread (bounded)
};

struct MailPart {
    Receiver<InboxEvent::Mail> receiver;
    SharedState mail_state;
    StopFlag stop;

    MailPart() = default;
    MailPart(MailPart&&) noexcept = default;
    MailPart& operator=(MailPart&&) noexcept;  // stops the part it replaces
    ~MailPart();                               // sets stop
};

struct InboxListeners {
    std::optional<TaskbarPart> taskbar;
    std::optional<NotificationPart> notification;
    std::optional<MailPart> mail;

    ListenerParts parts() const {
        return {taskbar.has_value(), notification.has_value(), mail.has_value()};
    }
};

// Starts the listeners that `config.inbox` asks for. `imap_password` is the stored
// `imap_password` credential (nullopt when none): without it there is no mail part.
InboxListeners start_inbox_listeners(const DozadaConfig& config,
                                     std::optional<std::string> imap_password);

// refresh_source_status for a handle and the settings it was started from.
void refresh_source_status(const InboxListeners& listeners, Inbox& inbox,
                           const DozadaConfig& config);

}  // namespace doz::dozada
