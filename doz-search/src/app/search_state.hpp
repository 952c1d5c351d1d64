#pragma once
// The search window's state in owned parts, each named by what it holds. SearchApp owns
// one of each; its passes and the window's parts take only the parts they need, and the
// ones they only read as const.
//
// Plain values; GUI thread only (the index handle and the generations are shared with
// the workers through their own atomics and channel).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/view_model.hpp"
#include "ddesk/geometry.hpp"
#include "doz/channel.hpp"
#include "index/build.hpp"
#include "index/scope.hpp"
#include "message/search_msg.hpp"
#include "query/search.hpp"
#include "settings/search_config.hpp"

namespace doz::search {

using SearchInstant = std::chrono::steady_clock::time_point;

// The settings as last read or written, and the scope they gave the index.
struct SettingsState {
    SearchConfig config;
    ConfigStamp config_stamp;
    std::string applied_scope_key;
};

// The index handle, the workers' messages to the window and what the index last said
// of its build.
struct IndexState {
    IndexHandle handle;
    std::shared_ptr<Receiver<SearchMsg>> events;
    bool indexing = true;
    uint64_t index_count = 0, progress_count = 0;
};

// What is asked: the query field, the mode, the scope and the category, and the key the
// debounce compares.
struct QueryInput {
    std::string query;
    bool content_mode = false;
    SearchScope scope = ComputerScope{};
    std::string category = "all";
    std::string query_key;
    bool focus_query = false;
};

// The running search: its generation (a newer one drops the older's messages), its
// state, and the notice the status bar shows.
struct SearchRun {
    QueryGeneration query_generation;
    bool searching = false;
    bool partial = false;
    bool rerun_query = false;
    uint64_t last_search_ms = 0;
    std::optional<std::string> status;
};

// The rows, the selection, and the table's order and column widths.
struct ResultRows {
    std::vector<SearchHit> results;
    std::optional<size_t> selected;
    bool scroll_to_selected = false;
    std::set<SharedText> listed_paths;
    std::optional<SortColumn> sort_column;
    bool sort_desc = false;
    ColumnWidths col_widths;

    // Empties the rows (a new search, mode, scope or category).
    void clear() {
        results.clear();
        listed_paths.clear();
        selected.reset();
    }
};

// The scope panel under the chip: the scopes offered, and whether and where it is open.
struct ScopePanel {
    std::vector<ScopeOption> options;
    bool open = false;
    float x = 0, y = 0;
};

// The window's life: first frame, visibility and residency, the show signal, the
// tracked rectangle and the look.
struct WindowState {
    bool started = false;
    bool start_hidden = false;
    bool hidden = false;
    std::optional<SearchInstant> hidden_at;
    bool hidden_by_toggle = false;
    bool show_armed = false;
    uint64_t show_stamp_ms = 0;
    bool exiting = false;
    std::optional<dgui::IRect> rect;
    bool dark = false;
};

// When the delayed steps were last asked for: the search debounce, the geometry and ui
// saves, and the rebuild guard.
struct Timers {
    std::optional<SearchInstant> query_changed_at, geometry_changed_at, ui_changed_at,
        rebuild_requested_at;
};

}  // namespace doz::search
