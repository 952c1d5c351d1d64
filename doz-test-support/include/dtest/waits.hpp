#pragma once
// Waiting in a test for a state (a file written, a program ended) instead of for a time.

#include <functional>
#include <optional>

namespace dtest {

// How long a test waits for a state (a window shown, a frame drawn, a file written, a
// program ended): generous, as a loaded machine and the sanitizer build are slow. On a
// machine many times oversubscribed a program's first frame (the font atlas in software
// GL) alone takes over a minute.
inline constexpr int kWaitMs = 180000;

// Waits for a child we started; returns its exit code or nullopt on timeout.
std::optional<int> wait_child(int pid, int timeout_ms);
void kill_child(int pid);
// Polls `pred` every 20 ms up to `timeout_ms`.
bool wait_until(const std::function<bool()>& pred, int timeout_ms);

}  // namespace dtest
