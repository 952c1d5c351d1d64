#pragma once
// SearchApp: the whole state of the search window and its frame logic: index life,
// keys, worker messages, the search debounce, settings reload, actions, visibility,
// residency and the delayed saves of the ui table. The drawing lives in the window
// module; it reads and changes the public fields and returns SearchActions.
//
// Threads: GUI thread only. Shares the index, the atomics and the channel with workers.

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/view_model.hpp"
#include "app/window_port.hpp"
#include "doz/channel.hpp"
#include "index/build.hpp"
#include "query/search.hpp"
#include "settings/search_config.hpp"

namespace doz::search {

inline constexpr const char* kWindowTitle = "文件检索";
inline constexpr size_t kMessageCapacity = 4096;
inline constexpr int kMessagesPerFrame = 4;

enum class ActionTag {
    Open,
    Reveal,
    CopyPath,
    CopyName,
    CopyDir,
    Cancel,
    UiChanged,
    Search,
    RefreshScopes,
    PickFolder
};

struct SearchAction {
    ActionTag tag;
    size_t row = 0;  // row actions only
    friend bool operator==(const SearchAction&, const SearchAction&) = default;
};

// The key presses of one frame that the frame logic acts on.
struct FrameKeys {
    bool escape = false;
    bool ctrl_1 = false, ctrl_2 = false, ctrl_f = false, ctrl_d = false;
    bool enter = false, ctrl_enter = false, ctrl_c = false;
    bool up = false, down = false, page_up = false, page_down = false;
    // The first of up, down, page up, page down pressed (the order of the frame).
    enum class Nav { None, Up, Down, PageUp, PageDown } nav = Nav::None;
};

// What the app is built with; the defaults are the real system.
struct SearchAppDeps {
    std::function<std::vector<DriveInfo>()> drives = list_drives;
    std::function<void(WatchStart)> start_watcher;  // default: the index watcher
    ContentRun content_run;                         // default: the content workers
    bool load_snapshot = true;
};

class SearchApp {
  public:
    using Clock = std::chrono::steady_clock;
    using Instant = Clock::time_point;

    static std::unique_ptr<SearchApp> create(WindowPort& port, SearchAppDeps deps = {});

    // Frame steps before the drawing: first frame, close request, show signal, settings,
    // keys, messages, row cut, snapshot check, requested search, debounce, view save.
    // Returns false when the window is to close now (the close goes ahead).
    bool begin_frame(const FrameKeys& keys, bool close_requested, bool query_focused);
    // The drawing's actions, in order.
    void apply_actions(const std::vector<SearchAction>& actions);
    // Frame steps after the drawing: rectangle tracking, hidden timers, next redraw.
    void end_frame();

    void start_search();
    void set_content_mode(bool content);
    void refresh_scope_options();
    void show_near_cursor();
    void hide(bool by_toggle);
    void exit();
    void save_ui_state();
    // Cancels the running search.
    void cancel_search();
    // The scope chosen in the drawing (empties the rows).
    void clear_results();

    // Settings
    SearchConfig config;
    ConfigStamp config_stamp;
    std::string applied_scope_key;
    // Index
    IndexHandle index;
    std::shared_ptr<Receiver<SearchMsg>> events;
    // Query and scope
    std::string query;
    bool content_mode = false;
    SearchScope scope = ComputerScope{};
    std::string category = "all";
    std::vector<ScopeOption> scope_options;
    QueryGeneration query_generation;
    std::string query_key;
    std::optional<Instant> query_changed_at;
    bool rerun_query = false;
    bool searching = false;
    bool partial = false;
    bool indexing = true;
    // Results
    std::vector<SearchHit> results;
    std::optional<size_t> selected;
    bool scroll_to_selected = false;
    std::set<SharedText> listed_paths;
    std::optional<SortColumn> sort_column;
    bool sort_desc = false;
    ColumnWidths col_widths;
    uint64_t index_count = 0, progress_count = 0, last_search_ms = 0;
    std::optional<std::string> status;
    // Window and residency
    bool started = false;
    bool start_hidden = false;
    bool hidden = false;
    std::optional<Instant> hidden_at;
    bool hidden_by_toggle = false;
    bool show_armed = false;
    uint64_t show_stamp_ms = 0;
    bool exiting = false;
    std::optional<dgui::IRect> window_rect;
    std::optional<Instant> geometry_changed_at, ui_changed_at, rebuild_requested_at;
    bool scope_panel_open = false;
    float scope_panel_x = 0, scope_panel_y = 0;
    bool focus_query = false;
    bool dark = false;

    // Test hook: the clock the frame logic reads.
    std::function<Instant()> now = [] { return Clock::now(); };

  private:
    explicit SearchApp(WindowPort& port) : port_(port) {}
    void reload_settings();
    void handle_keys(const FrameKeys& keys, bool query_focused);
    void drain_messages();
    void cut_and_order();
    void pick_folder();
    std::string build_query_key() const;

    WindowPort& port_;
    SearchAppDeps deps_;
    bool batch_arrived_ = false;
};

}  // namespace doz::search
