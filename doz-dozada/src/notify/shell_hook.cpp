/*
 * Listens for windows asking for attention and reports those of known chat clients. The listener
 * thread only waits for events and hands each flash's pid to a new thread, which finds the image
 * path, classifies it and may send a Flash. Those threads share one LastFlash record, whose mutex
 * makes the repeat check and its update a single step.
 */
#include "notify/shell_hook.hpp"

#include "doz/os/clock.hpp"
#include "doz/utf8.hpp"
#include "log.hpp"
#include "sys/notify_process.hpp"
#include "sys/notify_x11.hpp"

namespace doz::dozada {

std::optional<InboxSource> classify_image_name(std::string_view image_path) {
    size_t slash = image_path.find_last_of("\\/");
    std::string name =
        to_lower_ascii(slash == std::string_view::npos ? image_path : image_path.substr(slash + 1));
    if (name.ends_with(".exe"))
        name.resize(name.size() - 4);
    if (name == "weixin" || name == "wechat")
        return InboxSource::wechat;
    if (name == "wxwork")
        return InboxSource::wecom;
    return std::nullopt;
}

LastFlash& last_flash() {
    static LastFlash last;
    return last;
}

// The division drops the fraction, so a repeat after 5999 ms is suppressed and one after 6000 ms
// is reported. Only one source is remembered: a flash of the other client replaces it, and the
// first client can then report again at once.
bool flash_should_report(LastFlash& last, InboxSource source, int64_t now_ms) {
    std::lock_guard lock(last.mu);
    if (last.source == source && (now_ms - last.reported_at_ms) / 1000 <= kFlashRepeatSecs)
        return false;
    last.source = source;
    last.reported_at_ms = now_ms;
    return true;
}

// Ends silently when the pid is 0, the process has no readable path or the image is not a known
// client.
void classify_flash_window(uint32_t pid) {
    if (pid == 0)
        return;
    auto path = win::process_image_path(pid);
    if (!path)
        return;
    std::string exe_path = decode_utf8_lossy(*path);
    auto source = classify_image_name(exe_path);
    if (!source)
        return;
    if (!flash_should_report(last_flash(), *source, os::monotonic_millis()))
        return;
    flash_sender().send(InboxEvent::Flash{std::move(exe_path), *source});
}

void shell_hook_thread(std::shared_ptr<WakeSlot> window, StopFlag stop,
                       std::shared_ptr<ExitGate> gate) {
    auto watch = win::open_attention_watch();
    if (!watch) {
        ::dozada::dozada_log("shell hook window could not be created");
        if (gate)
            gate->leave();
        return;
    }
    window->store((*watch)->waker());
    // A handle dropped before the waker was stored could not wake us.
    while (!stop->load()) {
        win::AttentionEvent e = (*watch)->wait();
        if (e.kind == win::AttentionEvent::Kind::lost)
            break;
        if (e.kind != win::AttentionEvent::Kind::flash)
            continue;
        uint32_t pid = e.pid;
        // A flash that finds no thread for its lookup is dropped; the listener goes on.
        (void)spawn_named("", [pid] { classify_flash_window(pid); });
    }
    // The waker is withdrawn before the watch is handed to the gate for closing.
    window->clear();
    if (gate)
        gate->leave(*watch);
}

}  // namespace doz::dozada
