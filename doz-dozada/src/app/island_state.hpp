#pragma once
// The island's application state in owned parts, each named by what it holds, and
// IslandParts, which owns one of each beside the stored settings and records
// (DozadaState). DozadaApp is an IslandParts; the frame, the passes and the panel take only
// the parts they need, and the ones they only read as const.
//
// Plain values; GUI thread only. Workers reach these parts only through the channels and
// the mutex-guarded cells held here (the metrics cells, the wake flags).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/server.hpp"
#include "clipboard/capture.hpp"
#include "ddesk/desktop_windows.hpp"
#include "ddesk/geometry.hpp"
#include "dispatch/dispatch.hpp"
#include "doz/channel.hpp"
#include "doz/thread.hpp"
#include "inbox/inbox.hpp"
#include "notify/listeners.hpp"
#include "passes/clip_intake.hpp"
#include "passes/clip_thumbs.hpp"
#include "passes/quick_search_poll.hpp"
#include "records/app_state.hpp"
#include "records/panel_tab.hpp"
#include "records/push_card.hpp"
#include "records/task.hpp"
#include "search/quick_search.hpp"
#include "services/apps.hpp"
#include "services/media.hpp"
#include "services/metrics.hpp"
#include "services/organizer_workers.hpp"
#include "window/capsule_view.hpp"
#include "window/island_port.hpp"
#include "window/theme.hpp"

namespace doz::dozada {

struct ActionServices;

using SteadyClock = std::chrono::steady_clock;
using Instant = SteadyClock::time_point;

// The window: the adopted handle, where it was placed, its monitor and scale, how far the
// panel is open, parking behind a full-screen window, the pointer, the look and the tab.
struct IslandWindow {
    uint64_t hwnd = 0;
    std::optional<dgui::IRect> last_rect;
    dgui::IRect monitor_rect{0, 0, 1920, 1080};
    dgui::IRect work_rect{0, 0, 1920, 1080};
    float scale = 1.0f;
    float expand_t = 0.0f;
    // When the animation last stepped; none at rest. It steps once per animating frame's
    // time, however often frames come.
    std::optional<Instant> expand_step_at;
    bool expanded = false;
    bool parked = false;
    bool pointer_inside = false;
    bool hovering_files = false;
    // The unused memory handed back after a collapse, once per full font bake.
    bool working_set_trimmed = false;
    int font_swaps_seen = 0;
    DozadaPalette palette;
    PanelTab tab = PanelTab::Tasks;
};

// When the periodic steps last ran and the stamps the window and the saves decide by.
struct IslandTimers {
    Instant last_tick_at{};
    Instant settings_checked_at{};
    Instant show_signal_checked_at{};
    Instant fullscreen_checked_at{};
    Instant last_interaction{};
    std::optional<Instant> theme_checked_at;
    std::optional<Instant> unfocused_since;
    std::optional<Instant> dwm_applied_at;
    std::optional<Instant> zorder_checked_at;
    // The first record change since the last save (valid while records_changed_at is set).
    std::optional<Instant> records_unsaved_since;
    // The local second the status expiry last ran in (date and seconds of the day).
    std::optional<std::pair<std::string, uint32_t>> expiry_second;
};

// The status line: its text and when it was set; it expires kStatusLifetimeSecs later.
struct StatusLine {
    std::optional<std::string> text;
    Instant set_at{};

    void set(std::string line, Instant now) {
        text = std::move(line);
        set_at = now;
    }
};

// The reminder pass: the day and second it last ran in, reminders held back by the quiet
// rule, and the banner of the last one announced.
struct ReminderRun {
    std::string today;  // YYYY-MM-DD
    uint32_t clock_second = 0;
    bool deferred = false;
    std::optional<ReminderBanner> banner;
};

// The reminder dispatch: the running one's channel, texts due while it ran, when the last
// one started and the line its outcome left.
struct DispatchState {
    std::optional<Receiver<DispatchOutcome>> rx;
    std::deque<std::string> queue;
    std::optional<Instant> last_at;
    std::optional<std::string> result;
    std::optional<Instant> result_at;
};

// The tasks tab's add row: the title and time fields and the interval and repeat chips.
struct RemindersTab {
    std::string task_input;
    std::string time_input;
    uint32_t interval_choice = 0;
    Repeat repeat_choice = Repeat::once;
};

// The clipboard tab: its filter, scroll offset and the thumbnails of the rows it shows.
struct ClipboardTab {
    std::string query;
    float scroll = 0;
    ClipThumbnails thumbs;
};

// The messages tab: the inbox and its scroll offset.
struct MessagesTab {
    Inbox inbox;
    float scroll = 0;
};

// The performance tab: the sampler's shared cells, the organizer's counts and the scroll.
struct PerformanceTab {
    std::shared_ptr<MetricsShared> metrics = std::make_shared<MetricsShared>();
    std::optional<LibrarySnapshot> library_counts;
    float scroll = 0;
};

// The live tab: the pushed cards (newest first, at most 16) with their version, the pulse
// of the newest, the scroll; and what the media sessions play, with its cover.
struct LiveTab {
    std::vector<PushCard> push_cards;
    uint64_t push_cards_version = 0;
    std::optional<Instant> pulse_started_at;
    float scroll = 0;
    std::optional<MediaState> now_playing;
    Instant media_updated_at{};
    uint64_t media_cover_id = 0;
    std::unique_ptr<IslandTexture> media_cover;
};

// The search tab: the quick search (the query field, the running search and its stamps,
// the hits of the last one), the application index it lists beside them, the scroll.
struct SearchTab : QuickSearch {
    std::vector<AppEntry> apps;
    float scroll = 0;
};

// Hears of changes to a few files of one folder: the starter's `changed` runs on a thread
// of its own; listening() turns false once nothing more can be heard.
class FileHearing {
  public:
    virtual ~FileHearing() = default;
    virtual bool listening() const = 0;
};

// What wakes the frame loop between frames: workers that queued a result (the tick's
// drains take it) and the folder watch of the show signal and the settings. The flags are
// set from other threads; the hook goes on every channel the tick drains.
struct IslandHearing {
    std::shared_ptr<std::atomic<bool>> worker_news = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> files_heard = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<const std::function<void()>> ready_hook;
    std::unique_ptr<FileHearing> file_watch;
    bool show_signal_unread = false, settings_unread = false;
    // The newest show signal acted on.
    uint64_t show_signal_ms = 0;

    bool heard_by_watch() const { return file_watch && file_watch->listening(); }
};

// The workers the island started and the channels of their results. The clipboard
// listener starts with the clipboard intake, which drains its channel.
struct IslandWorkers {
    IslandWorkers();
    ~IslandWorkers();
    IslandWorkers(const IslandWorkers&) = delete;
    IslandWorkers& operator=(const IslandWorkers&) = delete;

    std::optional<ApiServer> api;
    InboxListeners inbox_listeners;
    std::optional<ClipboardListener> clipboard_listener;
    ClipIntake clip_intake;
    // Null without a display connection.
    std::unique_ptr<dgui::DesktopWindows> desktop;
    // The panel's actions over `desktop`; held for the app's lifetime since it keeps the
    // latest clipboard claim.
    std::unique_ptr<ActionServices> action_services;
    std::optional<MetricsWorker> metrics;
    std::optional<Worker> library;
    std::optional<Receiver<LibrarySnapshot>> library_rx;
    std::optional<Receiver<std::vector<AppEntry>>> apps_rx;
    std::optional<MediaWorker> media;
    std::optional<Receiver<OrganizeOutcome>> organize_rx;
};

// Every part, owned together: DozadaApp is one with its frame logic over them, and the
// panel's tests hold one to draw from.
struct IslandParts {
    DozadaState stored;  // the settings in force and the records, with their files
    IslandWindow window;
    IslandTimers timers;
    StatusLine status;
    ReminderRun reminders;
    DispatchState dispatch;
    RemindersTab reminders_tab;
    ClipboardTab clip_tab;
    MessagesTab messages;
    PerformanceTab perf;
    LiveTab live;
    SearchTab search;
    IslandHearing hearing;
    // Last: the workers stop before the parts they report into go.
    IslandWorkers workers;
};

}  // namespace doz::dozada
