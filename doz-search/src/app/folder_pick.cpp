// The folder pick of the scope panel.

#include "app/folder_pick.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/settings_reload.hpp"
#include "doz/config_store.hpp"
#include "doz/utf8.hpp"
#include "settings/search_config.hpp"

namespace doz::search {

void pick_folder(SettingsState& settings, IndexState& index, QueryInput& input, SearchRun& run,
                 ResultRows& rows, ScopePanel& panel, WindowPort& port,
                 const std::function<std::vector<DriveInfo>()>& drives) {
    std::optional<std::string> picked = port.pick_folder("选择要加入检索范围的文件夹");
    if (!picked || picked->empty())
        return;
    std::string path = doz::decode_utf8_lossy(*picked);
    // Lock, reload, append, write: an edit by another program between the reload and
    // the write cannot be lost. The save takes the same (re-entrant) lock again.
    SearchConfig fresh;
    {
        auto lock = doz::lock_config(search_config_path());
        fresh = load_search_config();
        // Exact bytes: on a case-sensitive file system "Work" and "WORK" are two folders.
        bool present = std::find(fresh.scope.custom_roots.begin(), fresh.scope.custom_roots.end(),
                                 path) != fresh.scope.custom_roots.end();
        if (!present) {
            fresh.scope.custom_roots.push_back(path);
            auto saved = save_search_config(fresh);
            if (!saved)
                run.status = fmt::format("无法保存检索范围：{}", saved.error().text());
        }
    }
    settings.applied_scope_key = scope_key(fresh);
    settings.config = std::move(fresh);
    settings.config_stamp = search_config_stamp();
    refresh_scope_options(panel, input, index, settings.config, drives);
    input.scope = FolderScope{path};
    rows.clear();
    run.searching = false;
    start_full_rebuild(index.handle, settings.config);
    run.query_generation->fetch_add(1);
    run.rerun_query = !doz::is_blank(input.query);
}

}  // namespace doz::search
