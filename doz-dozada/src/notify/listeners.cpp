/*
 * Starts and stops the background threads that feed the inbox. For each source that is switched
 * on, a channel is made, its sending end goes into a process-wide slot, and a part keeps the
 * receiving end together with the objects shared with the thread. The slot is filled before the
 * thread starts, so the thread finds its channel from the first event on. A part is kept only if
 * its thread could be started; destroying or overwriting it stops that thread.
 */
#include "notify/listeners.hpp"

#include <atomic>

#include "doz/utf8.hpp"
#include "notify/mail.hpp"
#include "notify/qq.hpp"
#include "notify/shell_hook.hpp"
#include "settings/config.hpp"

namespace doz::dozada {

namespace {

// The flag is null in a part that was default-constructed or moved from; its destructor still runs
// and then has nothing to stop.
void raise(const StopFlag& stop) {
    if (stop)
        stop->store(true);
}

StopFlag make_stop() {
    return std::make_shared<std::atomic<bool>>(false);
}

// Stops a thread that owns a connection and waits (bounded) until it has closed it. The
// taskbar thread sleeps on its display connection, so it is woken as well.
void stop_taskbar(const StopFlag& stop, const std::shared_ptr<WakeSlot>& window,
                  const std::shared_ptr<ExitGate>& gate) {
    // The flag goes up before the wake-up, so that the thread finds it set when it looks. In the
    // other order it could go back to sleep.
    raise(stop);
    auto wake = [&] {
        if (window)
            window->wake();
    };
    if (gate)
        (void)gate->stop_and_wait(wake);
    else
        wake();
}

// Passes an empty wake function: beyond the flag, nothing is done here to rouse this thread.
void stop_notification(const StopFlag& stop, const std::shared_ptr<ExitGate>& gate) {
    raise(stop);
    if (gate)
        (void)gate->stop_and_wait([] {});
}

}  // namespace

TaskbarPart::~TaskbarPart() {
    stop_taskbar(stop, window, gate);
}
// The old thread has to be stopped while its flag, window slot and gate are still here; once they
// are overwritten nothing could reach it. The self-check keeps a part assigned to itself from
// stopping its own thread.
TaskbarPart& TaskbarPart::operator=(TaskbarPart&& o) noexcept {
    if (this != &o) {
        stop_taskbar(stop, window, gate);
        receiver = std::move(o.receiver);
        stop = std::move(o.stop);
        window = std::move(o.window);
        gate = std::move(o.gate);
    }
    return *this;
}

NotificationPart::~NotificationPart() {
    stop_notification(stop, gate);
}
NotificationPart& NotificationPart::operator=(NotificationPart&& o) noexcept {
    if (this != &o) {
        stop_notification(stop, gate);
        gate = std::move(o.gate);
        receiver = std::move(o.receiver);
        toast_state = std::move(o.toast_state);
        stop = std::move(o.stop);
        qq_flag = o.qq_flag;
        system_flag = o.system_flag;
    }
    return *this;
}

// Returns at once, possibly in the middle of a poll. The thread holds its own references to the
// flag and the state slot, so both outlive the part.
MailPart::~MailPart() {
    raise(stop);
}
MailPart& MailPart::operator=(MailPart&& o) noexcept {
    if (this != &o) {
        raise(stop);
        receiver = std::move(o.receiver);
        mail_state = std::move(o.mail_state);
        stop = std::move(o.stop);
    }
    return *this;
}

InboxListeners start_inbox_listeners(const DozadaConfig& config,
                                     std::optional<std::string> imap_password) {
    InboxListeners out;
    const InboxCfg& in = config.inbox;

    if (in.wechat || in.wecom) {
        auto [tx, rx] = make_unbounded_channel<InboxEvent::Flash>();
        flash_sender().replace(std::move(tx));
        TaskbarPart part;
        part.receiver = std::move(rx);
        part.stop = make_stop();
        part.window = std::make_shared<WakeSlot>();
        part.gate = std::make_shared<ExitGate>();
        // Copies for the lambda, since `part` is moved into the result once the thread runs.
        // Thread and part share the objects behind them.
        auto window = part.window;
        auto stop = part.stop;
        auto gate = part.gate;
        if (spawn_named("doz-island-shellhook",
                        [window, stop, gate] { shell_hook_thread(window, stop, gate); }))
            out.taskbar.emplace(std::move(part));
        else
            part.gate.reset();  // no thread to wait for
    }

    if (in.qq || in.system) {
        auto [tx, rx] = make_unbounded_channel<InboxEvent::Toast>();
        toast_sender().replace(std::move(tx));
        NotificationPart part;
        part.receiver = std::move(rx);
        part.toast_state = std::make_shared<StateSlot>(SourceState::starting());
        part.stop = make_stop();
        part.qq_flag = in.qq;
        part.system_flag = in.system;
        part.gate = std::make_shared<ExitGate>();
        // The order here is system, then qq, the reverse of the part's fields. Both are bool, so a
        // swap would compile unnoticed.
        ToastListenerArgs args{part.toast_state, part.stop, in.system, in.qq};
        args.gate = part.gate;
        if (spawn_named("doz-island-toast", [args] { toast_listener_thread(args); }))
            out.notification.emplace(std::move(part));
        else
            part.gate.reset();  // no thread to wait for
    }

    if (in.mail && imap_password) {
        const MailCfg& m = config.mail;
        MailAccount account;
        account.host = m.imap_host;
        account.port = m.imap_port;
        account.user = m.user;
        account.password = std::move(*imap_password);
        // Minutes to seconds: 5 becomes 300. The poll loop raises anything below 60 seconds to 60.
        account.poll_secs = m.poll_minutes * 60;
        account.skip_backlog = m.skip_backlog;
        account.ca_file = inbox_ca_file();
        auto [tx, rx] = make_unbounded_channel<InboxEvent::Mail>();
        mail_sender().replace(std::move(tx));
        MailPart part;
        part.receiver = std::move(rx);
        part.mail_state = std::make_shared<StateSlot>(SourceState::starting());
        if (is_blank(account.user) || account.password.empty())
            part.mail_state->set(SourceState::off());
        part.stop = make_stop();
        auto state = part.mail_state;
        auto stop = part.stop;
        // `mutable` lets the lambda move its account, password included, on into the thread
        // function instead of copying it.
        if (spawn_named("doz-island-mail", [account = std::move(account), state, stop]() mutable {
                imap_poll_thread(std::move(account), state, stop);
            }))
            out.mail.emplace(std::move(part));
    }
    return out;
}

// Not a recursion: the call goes to the four-argument overload, which gets just the facts of which
// parts exist.
void refresh_source_status(const InboxListeners& listeners, Inbox& inbox,
                           const DozadaConfig& config) {
    refresh_source_status(listeners.parts(), inbox, config.inbox, config.mail);
}

}  // namespace doz::dozada
