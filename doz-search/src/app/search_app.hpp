#pragma once
// SearchApp: the search window's state, in the owned parts of search_state.hpp, and its
// frame steps: index life, the search debounce, residency and the delayed saves of the ui
// table. The passes take only their parts, and the window port when they reach the window
// (message_drain, settings_reload, search_start, frame_keys, search_actions, folder_pick,
// window_life). The drawing lives in the window module; it gets a SearchView (the parts it
// edits, the others const) and returns SearchActions.
//
// Threads: GUI thread only. Shares the index, the atomics and the channel with workers.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/frame_keys.hpp"
#include "app/search_actions.hpp"
#include "app/search_state.hpp"
#include "app/view_model.hpp"
#include "app/window_life.hpp"
#include "app/window_port.hpp"
#include "index/build.hpp"

namespace doz::search {

inline constexpr const char* kWindowTitle = "文件检索";
inline constexpr size_t kMessageCapacity = 4096;

// What the drawing reads and edits of the app in one frame (it borrows from the app).
struct SearchView {
    QueryInput& input;
    ResultRows& rows;
    ScopePanel& scope_panel;
    const SearchRun& run;
    const IndexState& index;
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
    using Instant = SearchInstant;

    static std::unique_ptr<SearchApp> create(WindowPort& port, SearchAppDeps deps = {});

    // Frame steps before the drawing: first frame, close request, show signal, settings,
    // keys, messages, row cut, snapshot check, requested search, debounce, view save.
    // Returns false when the window is to close now (the close goes ahead).
    bool begin_frame(const FrameKeys& keys, bool close_requested, bool query_focused);
    // The drawing's actions, in order.
    void apply_actions(const std::vector<SearchAction>& actions);
    // Frame steps after the drawing: rectangle tracking, hidden timers, next redraw.
    void end_frame();

    // The state, by part. The window hands the drawing its share through view().
    SettingsState settings;
    IndexState index;
    QueryInput input;
    SearchRun run;
    ResultRows rows;
    ScopePanel scope_panel;
    WindowState window;
    Timers timers;

    // The drawing's share: the parts it edits, and the ones it reads as const.
    SearchView view() { return {input, rows, scope_panel, run, index}; }

    // Test hook: the clock the frame logic reads.
    std::function<Instant()> now = [] { return Clock::now(); };

  private:
    explicit SearchApp(WindowPort& port) : port_(port) {}
    UiSave ui_save() { return {settings, timers, input, rows}; }
    void start_search();
    void hide(bool by_toggle);
    void exit();
    std::string build_query_key() const;

    WindowPort& port_;
    SearchAppDeps deps_;
};

}  // namespace doz::search
