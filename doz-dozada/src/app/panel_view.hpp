#pragma once
// PanelView: what the panel reads and edits in one frame: references to the parts of the
// application it draws (const) and to its own tabs' inputs (texts, chips, scroll offsets,
// the thumbnail cache), beside the few facts of this frame that are worked out rather than
// held (the metrics sample, the local clock, the media position, the record notices). The
// panel edits only the tabs' parts and appends everything else as PanelActions.
//
// GUI thread only; a view lives for one frame (it borrows from the app).

#include <cstdint>
#include <optional>
#include <string>

#include "app/island_state.hpp"
#include "records/app_state.hpp"
#include "services/media.hpp"
#include "services/metrics.hpp"

namespace doz::dozada {

class DozadaApp;

// What the frame works out for the panel when it builds the view.
struct PanelFacts {
    MetricsSnapshot metrics;
    std::optional<std::string> metrics_error;
    // The local clock when the view was built: its date (YYYY-MM-DD) and seconds after
    // midnight (the tasks' due colour).
    std::string local_date;
    uint32_t local_secs = 0;
    double media_position = 0;
    // What the tasks and the clipboard tab say while their records are not saved: the
    // refusal of a file kept after a failed parse, the last save's failure, a side file of
    // an earlier run's unsaved tasks (tasks), a capture that could not be stored (clip).
    std::optional<std::string> tasks_notice;
    std::optional<std::string> clip_notice;
    // Search: whether the trimmed query is the one last searched (and at least 2
    // characters); the search's error is only shown then.
    bool search_outcome_current = false;
};

struct PanelView {
    PanelFacts facts;
    // Read only
    const DozadaState& stored;   // the settings, the tasks and the clipboard history
    const IslandWindow& window;  // the tab shown
    const StatusLine& status;
    const ReminderRun& reminders;  // today
    const DispatchState& dispatch;
    // Edited by the panel
    RemindersTab& reminders_tab;
    ClipboardTab& clip_tab;
    MessagesTab& messages;
    PerformanceTab& perf;
    LiveTab& live;
    SearchTab& search;
};

// The media position the panel shows: while playing, position + seconds since the last
// update x rate, capped at a positive duration; never below 0; 0 without media.
double extrapolated_media_position(const std::optional<MediaState>& media,
                                   double secs_since_update);

// The frame's facts for the view: a fresh metrics sample and error, the clock, the media
// position, the notices and whether the search outcome is current.
PanelFacts panel_facts(const DozadaApp& app);
// The frame's view of the parts, with the facts worked out for it.
PanelView build_panel_view(IslandParts& parts, PanelFacts facts);

}  // namespace doz::dozada
