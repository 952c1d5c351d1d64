#include "app/record_saves.hpp"

#include <algorithm>
#include <chrono>

#include "app/tick.hpp"

namespace doz::dozada {

namespace {

int64_t steady_ms(Instant t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

void mark_save_due(DozadaState& stored, IslandTimers& timers, Instant now) {
    // Every save clears the stamp, so a change that finds none is the first unsaved one.
    if (!stored.records_changed_at)
        timers.records_unsaved_since = now;
    stored.records_changed_at = steady_ms(now);
}

std::optional<Instant> save_due_at(const DozadaState& stored) {
    if (!stored.records_changed_at)
        return std::nullopt;
    return Instant(std::chrono::milliseconds(*stored.records_changed_at));
}

std::optional<Instant> save_at(const DozadaState& stored, const IslandTimers& timers) {
    auto last = save_due_at(stored);
    if (!last)
        return std::nullopt;
    Instant due = *last + kSaveDelay;
    if (timers.records_unsaved_since && *timers.records_unsaved_since <= *last)
        due = std::min(due, *timers.records_unsaved_since + kSaveAtMostEvery);
    return due;
}

void save_records(DozadaState& stored, IslandTimers& timers, Instant now) {
    save_dozada_state(stored);
    if (records_save_retryable(stored)) {
        stored.records_changed_at =
            steady_ms(now) + std::chrono::milliseconds(kSaveRetryDelay - kSaveDelay).count();
        // The retry's wait counts from this attempt, not from the first change before it.
        timers.records_unsaved_since = now;
    }
}

}  // namespace doz::dozada
