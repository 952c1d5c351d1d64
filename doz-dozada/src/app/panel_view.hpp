#pragma once
// PanelView: what the panel reads and edits in one frame. Built by the frame from DozadaApp
// just before the panel draws: copies of the small values, references to the records and to
// the panel's own input fields (texts, chips, scroll offsets, the thumbnail cache). The panel
// edits only the mutable references and appends everything else as PanelActions.
//
// GUI thread only; a view lives for one frame (it borrows from the app).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inbox/inbox.hpp"
#include "passes/clip_thumbs.hpp"
#include "records/clip.hpp"
#include "records/panel_tab.hpp"
#include "records/push_card.hpp"
#include "records/task.hpp"
#include "search/reply.hpp"
#include "services/apps.hpp"
#include "services/media.hpp"
#include "services/metrics.hpp"
#include "settings/config.hpp"
#include "window/island_port.hpp"

namespace doz::dozada {

class DozadaApp;

struct PanelView {
    // Copies
    std::optional<std::pair<uint64_t, uint64_t>> library_counts;  // waiting, in the library
    std::optional<uint64_t> search_index_age_secs;
    MetricsSnapshot metrics;
    std::optional<std::string> metrics_error;
    std::string today;  // YYYY-MM-DD
    // The local clock when the view was built: its date (YYYY-MM-DD) and seconds after
    // midnight (the tasks' due colour).
    std::string local_date;
    uint32_t local_secs = 0;
    double media_position = 0;
    std::optional<std::string> status;
    std::optional<std::string> dispatch_result;
    // What the tasks and the clipboard tab say while their records are not saved: the
    // refusal of a file kept after a failed parse, the last save's failure, a side file of
    // an earlier run's unsaved tasks (tasks), a capture that could not be stored (clip).
    std::optional<std::string> tasks_notice;
    std::optional<std::string> clip_notice;
    PanelTab tab = PanelTab::Tasks;
    // Search: whether the trimmed query is the one last searched (and at least 2
    // characters); search_error is only handed over then.
    bool search_outcome_current = false;
    std::optional<std::string> search_error;

    // Shared (read only)
    const std::vector<Task>* tasks = nullptr;
    const std::vector<ClipItem>* clips = nullptr;
    std::filesystem::path clip_images_dir;
    const Inbox* inbox = nullptr;
    const DozadaConfig* config = nullptr;
    const std::vector<PushCard>* push_cards = nullptr;
    const std::vector<AppEntry>* apps = nullptr;
    const std::vector<FileHit>* search_hits = nullptr;
    const MediaState* media = nullptr;           // null without media
    const IslandTexture* media_cover = nullptr;  // null without a cover

    // Edited by the panel
    std::string* task_input = nullptr;
    std::string* time_input = nullptr;
    Repeat* repeat_choice = nullptr;
    uint32_t* interval_choice = nullptr;
    std::string* clip_query = nullptr;
    std::string* search_input = nullptr;
    float* clip_scroll = nullptr;
    float* inbox_scroll = nullptr;
    float* perf_scroll = nullptr;
    float* live_scroll = nullptr;
    float* search_scroll = nullptr;
    ClipThumbnails* thumbs = nullptr;
};

// The media position the panel shows: while playing, position + seconds since the last
// update x rate, capped at a positive duration; never below 0; 0 without media.
double extrapolated_media_position(const std::optional<MediaState>& media,
                                   double secs_since_update);

// Builds the frame's view from the app (a fresh metrics snapshot and error included).
PanelView build_panel_view(DozadaApp& app);

}  // namespace doz::dozada
