// The scope list and the reload of the settings file.

#include "app/settings_reload.hpp"

#include <algorithm>
#include <string>

#include "doz/utf8.hpp"

namespace doz::search {

void refresh_scope_options(ScopePanel& panel, QueryInput& input, IndexState& index,
                           const SearchConfig& config,
                           const std::function<std::vector<DriveInfo>()>& drives) {
    // Kept in the handle as well, so the rebuild that reload_settings may start next finds the new
    // drive list there.
    index.handle.drives = drives();
    auto options = doz::search::scope_options(index.handle.drives, config.scope.custom_roots);
    if (auto* f = std::get_if<FolderScope>(&input.scope)) {
        // Paths are compared byte for byte; the same folder spelled differently counts as no
        // longer offered.
        bool keep = std::any_of(options.begin(), options.end(), [&](const ScopeOption& o) {
            auto* of = std::get_if<FolderScope>(&o.scope);
            return of && of->path == f->path;
        });
        if (!keep)
            input.scope = ComputerScope{};
    }
    panel.options = std::move(options);
}

void reload_settings(SettingsState& settings, IndexState& index, SearchRun& run, ResultRows& rows,
                     ScopePanel& panel, QueryInput& input,
                     const std::function<std::vector<DriveInfo>()>& drives) {
    ConfigStamp stamp = search_config_stamp();
    // Runs in nearly every frame, so an unchanged stamp returns before the file is read.
    if (stamp == settings.config_stamp)
        return;
    // The old values are needed below to tell which content limits changed.
    SearchConfig old = settings.config;
    settings.config = load_search_config();
    settings.config_stamp = stamp;
    refresh_scope_options(panel, input, index, settings.config, drives);
    std::string key = scope_key(settings.config);
    if (key != settings.applied_scope_key) {
        settings.applied_scope_key = key;
        start_full_rebuild(index.handle, settings.config);
        // The same step as cancel_search: rows still on their way from the old index must not land
        // in the emptied list.
        run.query_generation->fetch_add(1);
        run.searching = false;
        rows.clear();
        run.status = "检索范围已更新，正在重建索引…";
        // A blank query has nothing to repeat. Otherwise begin_frame picks the flag up later in
        // the same frame.
        run.rerun_query = !doz::is_blank(input.query);
    } else if ((old.content.max_file_size_mb != settings.config.content.max_file_size_mb ||
                old.content.time_budget_ms != settings.config.content.time_budget_ms ||
                old.content.encoding != settings.config.content.encoding ||
                old.content.max_results != settings.config.content.max_results) &&
               !doz::is_blank(input.query)) {
        // These limits are not part of the query key, so the debounce would not notice the change.
        // The rows stay until the new search starts.
        run.rerun_query = true;
    }
}

}  // namespace doz::search
