// Starts the taskbar-flash listener, the notification monitor and the media worker, lets
// each open its connection, drops them and returns from main at once. Exit code 0 means
// the process ended cleanly; anything else (or a signal) is the fault under test.
#include <chrono>

#include "../support/test_support.hpp"

#include "notify/listeners.hpp"
#include "services/media.hpp"
#include "settings/config.hpp"

using namespace doz::dozada;

using testing::eventually;

int main() {
    DozadaConfig config;
    config.inbox.wechat = true;
    config.inbox.system = true;
    auto listeners = start_inbox_listeners(config, std::nullopt);
    if (!listeners.taskbar || !listeners.notification)
        return 10;
    auto media = start_media_thread(true);
    if (!media)
        return 11;
    if (!eventually([&] { return listeners.taskbar->window->filled(); }, std::chrono::seconds(20)))
        return 12;
    if (!eventually(
            [&] { return listeners.notification->toast_state->get() != SourceState::starting(); },
            std::chrono::seconds(20)))
        return 13;
    if (listeners.notification->toast_state->get() != SourceState::connected())
        return 15;
    // The first reading means the worker's bus connection is up.
    if (!media->rx.recv_timeout(std::chrono::seconds(20)))
        return 14;
    listeners = InboxListeners{};
    media.reset();
    return 0;
}
