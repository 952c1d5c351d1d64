#include "passes/reminders.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "records/schedule.hpp"
#include "whole_secs.hpp"

namespace doz::dozada {
namespace {

void log_line(const ReminderDeps& deps, std::string_view line) {
    if (deps.log)
        deps.log(line);
}

// fired_on == reminder_key(day, slot), without building the key: most passes find every
// slot handled already.
bool fired_for(const std::optional<std::string>& fired_on, std::string_view day, uint64_t slot) {
    if (!fired_on || fired_on->size() != day.size() + 6 || !fired_on->starts_with(day))
        return false;
    const uint64_t h = (slot / 3600) % 24, m = (slot % 3600) / 60;
    const char want[6] = {'@', char('0' + h / 10), char('0' + h % 10),
                          ':', char('0' + m / 10), char('0' + m % 10)};
    return std::string_view(*fired_on).substr(day.size()) == std::string_view(want, 6);
}

// Starts the dispatch of `text`; its outcome comes through dispatch_rx.
void start_dispatch_of(const ReminderFields& f, const DozadaState& state, Instant now_at,
                       const ReminderDeps& deps, std::string text) {
    f.last_dispatch_at = now_at;
    auto [tx, rx] = make_unbounded_channel<DispatchOutcome>();
    f.dispatch_rx = std::move(rx);
    // A worker that cannot start sends nothing; the drain sees the channel close.
    (void)deps.dispatch(std::move(tx), state.config.clone(), std::move(text));
}

bool gap_passed(const ReminderFields& f, const DozadaState& state, Instant now_at) {
    return !f.last_dispatch_at ||
           whole_secs(now_at, *f.last_dispatch_at) >= state.config.dispatch.min_gap_secs;
}

}  // namespace

uint64_t reminder_slot(const Task& task, uint32_t now) {
    const uint64_t at = task.at.value_or(0);
    if (!task.every || *task.every == 0 || now < at)
        return at;
    // In 64 bits: every * 60 of a 32-bit interval neither wraps nor becomes 0.
    const uint64_t step = uint64_t(*task.every) * 60;
    const uint64_t end = task.until ? std::max<uint64_t>(at, *task.until) : at;
    uint64_t slot = at + ((uint64_t(now) - at) / step) * step;
    if (slot > end)
        slot = end - ((end - at) % step);
    return slot;
}

std::optional<uint32_t> next_reminder_second(const std::vector<Task>& tasks, std::string_view day,
                                             uint32_t now) {
    constexpr uint64_t kDaySecs = 24 * 3600;
    uint64_t best = kDaySecs;
    for (const Task& task : tasks) {
        if (task.done || task.day != day || !task.at)
            continue;
        const uint64_t at = *task.at;
        uint64_t next = at;
        if (now >= at) {
            if (!task.every || *task.every == 0)
                continue;
            const uint64_t step = uint64_t(*task.every) * 60;
            const uint64_t end = task.until ? std::max<uint64_t>(at, *task.until) : at;
            next = reminder_slot(task, now) + step;
            if (next > end)
                continue;
        }
        best = std::min(best, next);
    }
    if (best >= kDaySecs)
        return std::nullopt;
    return uint32_t(best);
}

std::string reminder_key(std::string_view day, uint64_t slot) {
    return fmt::format("{}@{:02}:{:02}", day, (slot / 3600) % 24, (slot % 3600) / 60);
}

void skip_slots_before_creation(Task& task, std::string_view day, uint32_t now) {
    if (task.day != day || !task.at || now < *task.at)
        return;
    const uint64_t slot = reminder_slot(task, now);
    // A single time set a little in the past still rings (as a late slot would); a range
    // rings only from the minute it was made in; a slot too late to ring is just marked.
    const bool range = task.every && *task.every != 0;
    if (uint64_t(now) > slot + kReminderLateSecs || (range && slot < now - now % 60))
        task.fired_on = reminder_key(day, slot);
}

std::string reminder_text(const Task& task, const LocalTime& local) {
    const uint64_t at = task.at.value_or(0);
    return fmt::format("【提醒】{}\n时间：{}月{}日 {:02}:{:02}", task.title, local.month, local.day,
                       (at / 3600) % 24, (at % 3600) / 60);
}

ReminderPass run_reminder_pass(const ReminderFields& f, DozadaState& state, const LocalTime& local,
                               Instant now_at, const ReminderDeps& deps) {
    ReminderPass out;
    std::string& today = f.today;

    // Once per new local second (or date).
    const uint32_t now =
        uint32_t(local.hour) * 3600 + uint32_t(local.minute) * 60 + uint32_t(local.second);
    const std::string date = fmt::format("{:04}-{:02}-{:02}", local.year, local.month, local.day);
    if (now == f.clock_second && date == today)
        return out;
    f.clock_second = now;
    out.ran = true;

    // A text held back by a dispatch that has ended since (a slow server holds one for up
    // to its deadline) goes now.
    if (!f.dispatch_rx && !f.dispatch_queue.empty() && gap_passed(f, state, now_at) &&
        deps.dispatch) {
        std::string text = std::move(f.dispatch_queue.front());
        f.dispatch_queue.pop_front();
        start_dispatch_of(f, state, now_at, deps, std::move(text));
    }

    // Day roll-over.
    if (date != today) {
        today = date;
        if (state.config.tasks.carry_over)
            carry_over_tasks(state.tasks, today);
    }

    // Quiet rule.
    if (state.config.behavior.quiet_fullscreen && deps.notification_busy &&
        deps.notification_busy()) {
        if (!f.reminders_deferred) {
            f.reminders_deferred = true;
            log_line(deps, "fullscreen DND on: reminders deferred");
        }
        return out;
    }
    if (f.reminders_deferred) {
        f.reminders_deferred = false;
        log_line(deps, "fullscreen DND off: reminders resume");
    }

    // Due scan: every qualifying task gets its slot's key; the first due one is told.
    const Task* first_due = nullptr;
    for (Task& task : state.tasks.file.tasks) {
        if (task.done || task.day != today || !task.at || now < *task.at)
            continue;
        const uint64_t slot = reminder_slot(task, now);
        if (fired_for(task.fired_on, today, slot))
            continue;
        task.fired_on = reminder_key(today, slot);
        if (uint64_t(now) > slot + kReminderLateSecs)
            continue;
        if (!first_due)
            first_due = &task;
    }
    if (!first_due)
        return out;
    state.tasks.dirty = true;
    out.due = true;

    // Announcement.
    std::string text = reminder_text(*first_due, local);
    out.announced = first_due->title;
    if (state.config.tasks.sound && deps.chime)
        deps.chime();

    // Dispatch hand-off: one at a time, and not closer than min_gap_secs. One due while
    // another runs waits its turn.
    if (state.config.tasks.dispatch_due) {
        if (f.dispatch_rx || !f.dispatch_queue.empty()) {
            if (f.dispatch_queue.size() < kMaxQueuedDispatches)
                f.dispatch_queue.push_back(std::move(text));
            else
                log_line(deps, "dispatch skipped: too many waiting");
        } else if (!gap_passed(f, state, now_at)) {
            log_line(deps, "dispatch skipped: rate limited");
        } else if (deps.dispatch) {
            start_dispatch_of(f, state, now_at, deps, std::move(text));
        }
    }
    return out;
}

}  // namespace doz::dozada
