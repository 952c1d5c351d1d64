#pragma once
// The taskbar-flash listener: WeChat and WeCom ask for attention when a message arrives;
// each such flash of their windows becomes one InboxEvent::Flash (nothing of the chat is
// read). Runs as the thread "doz-island-shellhook" on a display connection of its own;
// the process lookup of each flash runs on a short-lived unnamed thread.
//
// Threads: shell_hook_thread is a thread body; the rest may run on any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "doz/thread.hpp"
#include "inbox/inbox.hpp"
#include "inbox/slots.hpp"
#include "sys/exit_gate.hpp"

namespace doz::dozada {

inline constexpr int64_t kFlashRepeatSecs = 5;

// The chat client a process image belongs to, by its file name in any ASCII case, with
// or without ".exe" (weixin, wechat: WeChat; wxwork: WeCom). nullopt for anything else.
std::optional<InboxSource> classify_image_name(std::string_view image_path);

// The last reported flash, shared by every listener thread of the process.
struct LastFlash {
    std::mutex mu;
    std::optional<InboxSource> source;  // guarded by mu
    int64_t reported_at_ms = 0;         // guarded by mu; monotonic clock
};
LastFlash& last_flash();

// Check and update: false when the last reported flash was of the same source at most
// 5 whole seconds ago (the record then keeps its old time).
bool flash_should_report(LastFlash& last, InboxSource source, int64_t now_ms);

// Looks up process `pid`, classifies it and sends at most one Flash.
void classify_flash_window(uint32_t pid);

// The body of "doz-island-shellhook". `window` receives the thread's waker once its
// display connection is open and is emptied when the thread ends; the connection is
// closed through `gate` (when given), so a handle that gave up waiting leaves it open.
void shell_hook_thread(std::shared_ptr<WakeSlot> window, StopFlag stop,
                       std::shared_ptr<ExitGate> gate = nullptr);

}  // namespace doz::dozada
