#pragma once
// SearchApp: the search window's state, in the owned parts of search_state.hpp, and its
// frame logic: index life, keys, the search debounce, actions, visibility, residency and
// the delayed saves of the ui table. The passes that need no window take only their parts
// (message_drain, settings_reload, search_start). The drawing lives in the window module;
// it gets a SearchView (the parts it edits, the others const) and returns SearchActions.
//
// Threads: GUI thread only. Shares the index, the atomics and the channel with workers.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/search_state.hpp"
#include "app/view_model.hpp"
#include "app/window_port.hpp"
#include "index/build.hpp"

namespace doz::search {

inline constexpr const char* kWindowTitle = "文件检索";
inline constexpr size_t kMessageCapacity = 4096;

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

// What the drawing reads and edits of the app in one frame (it borrows from the app).
struct SearchView {
    QueryInput& input;
    ResultRows& rows;
    ScopePanel& scope_panel;
    const SearchRun& run;
    const IndexState& index;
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

    void start_search();
    void set_content_mode(bool content);
    void refresh_scope_options();
    void show_near_cursor();
    void hide(bool by_toggle);
    void exit();
    void save_ui_state();
    // Cancels the running search.
    void cancel_search();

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
    void handle_keys(const FrameKeys& keys, bool query_focused);
    void pick_folder();
    std::string build_query_key() const;

    WindowPort& port_;
    SearchAppDeps deps_;
};

}  // namespace doz::search
