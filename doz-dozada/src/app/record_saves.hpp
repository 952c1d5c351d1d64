#pragma once
// The records' deferred save over the stored records and the timers: the change stamp
// (DozadaState::records_changed_at, in the app's steady clock), when the save falls due,
// and the save with its retry. DozadaApp's save members and the passes that change
// records go through these.
//
// Threads: the GUI thread only.

#include <optional>

#include "app/island_state.hpp"
#include "records/app_state.hpp"

namespace doz::dozada {

// Stamps a record change at `now`, and the first change since the last save when none
// was waiting.
void mark_save_due(DozadaState& stored, IslandTimers& timers, Instant now);
// The last change's stamp; none once saved.
std::optional<Instant> save_due_at(const DozadaState& stored);
// When the deferred save falls due: kSaveDelay after the last change, and no later than
// kSaveAtMostEvery after the first change since the last save.
std::optional<Instant> save_at(const DozadaState& stored, const IslandTimers& timers);
// Saves the records; a failure a later try may mend (records_save_retryable) stamps the
// change again, so the save is retried kSaveRetryDelay after `now`.
void save_records(DozadaState& stored, IslandTimers& timers, Instant now);

}  // namespace doz::dozada
