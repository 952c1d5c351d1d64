#pragma once
// Reminders falling due: once per new local second the pass rolls the day over, holds
// reminders back while a full-screen window is active (when the settings say so), marks the
// current slot of every task whose time has come and announces the first due one with the
// banner, the chime, the status line and, when enabled, a dispatch on a worker thread (one
// at a time: a reminder due while one runs waits for it).
// Slot arithmetic is 64-bit, so no interval can overflow it.
//
// Threads: the GUI thread owns the state; the dispatch worker gets its own settings copy.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/dispatch.hpp"
#include "doz/channel.hpp"
#include "doz/error.hpp"
#include "records/app_state.hpp"
#include "records/task.hpp"
#include "window/capsule_view.hpp"

namespace doz::dozada {

using Instant = std::chrono::steady_clock::time_point;

// Most texts kept waiting for a running dispatch; one more is skipped and logged.
inline constexpr size_t kMaxQueuedDispatches = 8;
// A reminder slot more than this late is marked without being announced.
inline constexpr uint64_t kReminderLateSecs = 1800;
// The capsule drops the banner of the last announced reminder when it is older.
inline constexpr std::chrono::milliseconds kReminderBannerLife{12000};

// The current slot of a task that has `at` and whose start has come (now >= at), in
// seconds after midnight: `at`, or with an interval the last slot not after `now`, kept
// within the window up to `until`.
uint64_t reminder_slot(const Task& task, uint32_t now);

// The first second after `now` (seconds after midnight of `day`) at which a reminder
// slot of `day` begins; nullopt when none does before the day ends.
std::optional<uint32_t> next_reminder_second(const std::vector<Task>& tasks, std::string_view day,
                                             uint32_t now);

// "{day}@HH:MM" of a slot.
std::string reminder_key(std::string_view day, uint64_t slot);

// Marks as handled the slot of a task just created on `day` at `now` (seconds after
// midnight) that must not ring: a slot of a range task (a non-zero `every`) that began in
// an earlier minute, so a range rings only for slots from its creation on, and any slot
// more than kReminderLateSecs old. A single time less late rings at the next pass. Does
// nothing for a task of another day or without `at`.
void skip_slots_before_creation(Task& task, std::string_view day, uint32_t now);

// "【提醒】{title}\n时间：{M}月{D}日 {HH:MM of at}".
std::string reminder_text(const Task& task, const LocalTime& local);

// What the pass reads and starts besides the state. Empty callables are skipped.
struct ReminderDeps {
    // The desktop's notification state is busy (the active window is full screen).
    std::function<bool()> notification_busy;
    // The chime (play_chime); it logs its own refusal.
    std::function<void()> chime;
    std::function<Status(Sender<DispatchOutcome>, DozadaConfig, std::string)> dispatch =
        start_dispatch;
    std::function<void(std::string_view)> log;
};

// What the pass keeps between calls: the application's fields of the same names.
struct ReminderFields {
    std::string& today;        // the date of the last pass
    uint32_t& clock_second;    // local seconds after midnight of the last pass
    bool& reminders_deferred;  // held back by the quiet rule
    std::optional<Instant>& last_dispatch_at;
    std::optional<Receiver<DispatchOutcome>>& dispatch_rx;  // drained by the caller
    // Texts that fell due while a dispatch ran, oldest first: each goes once none runs and
    // min_gap_secs have passed since the last one started.
    std::deque<std::string>& dispatch_queue;
};

struct ReminderPass {
    bool ran = false;  // a new second or date: the caller ends it with its expiries and a redraw
    bool due = false;  // a task was due: the caller stamps the deferred save
    std::optional<std::string> announced;  // the title for the banner and "提醒：{}"
};

// The whole pass for one tick call, at local time `local` and monotonic `now`.
ReminderPass run_reminder_pass(const ReminderFields& f, DozadaState& state, const LocalTime& local,
                               Instant now, const ReminderDeps& deps);

}  // namespace doz::dozada
