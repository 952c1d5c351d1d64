#pragma once
// organizer.toml in memory: OrganizerConfig, a plain copyable record of 32 fields whose
// names are the file's keys, in the file's order.
//
// Loading never fails and always ends with normalize(), so every user may rely on
// unique category keys, a "folder" category, a last "other" category, manual categories
// and a remembered tab that name existing categories, and clamped panel and tile values.
//
// Writers follow the configuration store's protocol: save() takes no lock (its caller
// holds it), save_locked() takes it, persist() merges the three record collections
// under it. Any thread may call these; each call is self-contained.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dad/category.hpp"
#include "doz/error.hpp"

namespace dad {

enum class OpenMode { hover, click };
enum class TileMode { tray, follow, fixed };
enum class SortBy { name, size, modified, type };
enum class ViewMode { list, grid };

// Each option enum as its file text, and back (nullopt for any other text; letter case
// matters).
std::string_view to_text(OpenMode v);
std::string_view to_text(TileMode v);
std::string_view to_text(SortBy v);
std::string_view to_text(ViewMode v);
std::optional<OpenMode> open_mode_from_text(std::string_view text);
std::optional<TileMode> tile_mode_from_text(std::string_view text);
std::optional<SortBy> sort_by_from_text(std::string_view text);
std::optional<ViewMode> view_mode_from_text(std::string_view text);

// "Alt+d": the hotkey text when the key is missing or blank.
std::string default_hotkey();

// The six name patterns of the whole default.
std::vector<std::string> default_ignore_patterns();

// The data folder's "organizer.toml". Every loader and writer uses this one path.
std::filesystem::path organizer_toml_path();

struct OrganizerConfig {
    bool enabled = true;
    bool auto_classify = true;
    std::vector<Category> categories = builtin_categories();
    std::map<std::string, std::string> overrides;  // path key -> category key
    OpenMode open_mode = OpenMode::hover;
    std::set<std::string> hidden;    // path keys
    std::set<std::string> excluded;  // path keys
    std::optional<std::string> library_root;
    std::string hotkey = default_hotkey();
    bool hotkey_enabled = true;
    TileMode tile_mode = TileMode::tray;
    int32_t tile_offset = 0;
    std::optional<int32_t> tile_fixed_x;
    SortBy sort_by = SortBy::name;
    bool sort_desc = false;
    ViewMode view_mode = ViewMode::list;
    uint32_t panel_width = 480;
    uint32_t panel_height = 520;
    bool show_hidden = false;
    // Missing key: no patterns. The whole default (defaults()) holds the six patterns.
    std::vector<std::string> ignore;
    bool single_click_open = false;
    bool remember_tab = true;
    std::optional<std::string> last_tab;
    bool confirm_delete = true;
    bool show_time = true;
    bool show_size = true;
    bool show_folders = true;
    bool hide_ext = false;
    bool close_after_open = true;
    bool close_on_outside = true;
    bool acrylic = true;
    uint16_t acrylic_alpha = 170;

    // The whole default: what a missing or broken file gives (before normalising).
    static OrganizerConfig defaults();

    // The record's reader over TOML text (a leading byte-order mark is skipped): key by
    // key with the missing-key defaults, unknown keys skipped, and any wrong type,
    // out-of-range number, unknown option text or duplicate key failing the whole text.
    // The result is not normalised. Failures are invalid_data.
    static doz::Result<OrganizerConfig> parse(std::string_view text);

    // The exact written form of the record.
    doz::Result<std::string> to_toml() const;

    // Reads organizer.toml; never fails (see the file's contract above). Normalised.
    static OrganizerConfig load();

    // Writes the whole record unless the file is marked read-only. Takes no lock.
    doz::Status save() const;
    // save() under the file's lock.
    doz::Status save_locked() const;
    // Merges this object's overrides, hidden and excluded into the file under the lock,
    // every other key keeping the file's value; on success this object takes the file's
    // values. On failure the file and this object stay as they were. `before_records`, when
    // given, runs before the new file takes its place (doz::atomic_write's before_replace).
    doz::Status persist(const std::function<void()>& before_records = {});

    // The clean-up every loaded record goes through; idempotent.
    void normalize();

    friend bool operator==(const OrganizerConfig&, const OrganizerConfig&) = default;
};

}  // namespace dad
