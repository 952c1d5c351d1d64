#pragma once
// The search window's pure rules: row order, column fitting and drags, cell texts, icon
// keys, scope labels and keys, and window placement. No toolkit here.
//
// Index of sections:
//   [SECTION] Rows
//   [SECTION] Columns
//   [SECTION] Cell texts
//   [SECTION] Scopes
//   [SECTION] Placement

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_port.hpp"
#include "index/scope.hpp"
#include "message/search_msg.hpp"
#include "settings/search_config.hpp"

namespace doz::search {

// [SECTION] Rows

enum class SortColumn { Name = 0, Path = 1, Size = 2, Mtime = 3 };

std::optional<SortColumn> sort_column_from_key(std::string_view key);
std::string_view sort_column_key(std::optional<SortColumn> c);

// a before b under the column order with the fixed ascending tie-breaks.
bool compare_rows(SortColumn column, bool desc, const SearchHit& a, const SearchHit& b);
// Stable re-sort by the chosen column; the selected row stays selected (by path and line).
void sort_rows(std::vector<SearchHit>& rows, std::optional<size_t>& selected,
               std::optional<SortColumn> column, bool desc);
// Stable sort by descending score.
void sort_rows_by_score(std::vector<SearchHit>& rows);

// [SECTION] Columns

inline constexpr float kMinName = 150, kMinPath = 120, kMinSize = 72, kMinTime = 110;

struct ColumnWidths {
    float name = 280, path = 320, size = 90;
};

struct FittedColumns {
    float w = 0;  // the table width used for fitting (W)
    float name = 0, path = 0, size = 0, time = 0;
    float b1 = 0, b2 = 0, b3 = 0;
};

FittedColumns fit_columns(float x0, float table_width, const ColumnWidths& stored);
// Applies a drag of boundary `index` (0..2) by dx to the stored widths.
void drag_column(ColumnWidths& stored, int index, float dx, float w);

// [SECTION] Cell texts

std::string file_name_of(std::string_view path);   // the whole path when it has none
std::string parent_dir_of(std::string_view path);  // empty when it has none
std::string size_text(std::optional<uint64_t> size);
std::string mtime_text(std::optional<uint64_t> unix_secs);
std::string content_line_text(const SearchHit& hit);
std::string icon_key(std::string_view path);

// [SECTION] Scopes

enum class ScopeIconKind { Desktop = 0, Computer = 1, Drive = 2, Folder = 3 };

struct ScopeOption {
    SearchScope scope;
    std::string label;
    ScopeIconKind icon = ScopeIconKind::Folder;
};

std::vector<ScopeOption> scope_options(const std::vector<DriveInfo>& drives,
                                       const std::vector<std::string>& custom_roots);
std::string scope_label(const SearchScope& scope);
// A folder scope at a drive's mount point (or a root like "/" or "D:") is a drive.
ScopeIconKind scope_icon_kind(const SearchScope& scope, const std::vector<DriveInfo>& drives = {});
std::string scope_key(const SearchConfig& config);
// "desktop", "computer" or the folder path (the ui table's last_scope).
std::string scope_ui_text(const SearchScope& scope);
// The query key part of a scope: "desktop", "computer" or "path:" + folder.
std::string scope_query_text(const SearchScope& scope);

// [SECTION] Placement

struct PlacementInput {
    std::string show_on;
    float window_w = 880, window_h = 620;
    std::optional<int32_t> window_x, window_y;
    float scale = 1;
    std::optional<dgui::IPoint> pointer;
    dgui::IRect primary{0, 0, 1920, 1080};
};

// The rectangle show_near_cursor gives the window.
dgui::IRect place_window(const PlacementInput& in, WindowPort& port);

// The initial inner size in points, kept finite, positive and on screen.
dgui::Size clamp_initial_size(float w, float h, float screen_w, float screen_h);

}  // namespace doz::search
