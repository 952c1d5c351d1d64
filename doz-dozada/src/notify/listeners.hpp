#pragma once
// The inbox listeners' handle: starts the listener threads that the settings ask for.
//
// Every start makes a fresh unbounded channel per listener it starts (the GUI thread
// drains them on every tick, so they stay short) and puts the sending end into the
// process-wide slot of its kind (inbox/slots.hpp). Dropping the handle stops its threads;
// the ones holding a display or bus connection are waited for (bounded, see ExitGate), the
// mail thread is not.
//
// Threads: the handle belongs to the GUI thread.

#include <memory>
#include <optional>
#include <string>

#include "doz/channel.hpp"
#include "doz/thread.hpp"
#include "inbox/slots.hpp"
#include "sys/exit_gate.hpp"

namespace doz::dozada {

struct DozadaConfig;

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
