// The drawing's actions.

#include "app/search_actions.hpp"

#include "app/folder_pick.hpp"
#include "app/search_start.hpp"
#include "app/settings_reload.hpp"
#include "app/view_model.hpp"

namespace doz::search {

// Carries out the actions collected while drawing, in list order, by handing each to the window
// port, a timer or a search helper. They share one state, so a later action sees what an earlier
// one left behind. Row actions carry an index rather than a path, so the path is looked up at the
// moment the action runs.
void apply_actions(const std::vector<SearchAction>& actions, SettingsState& settings,
                   IndexState& index, QueryInput& input, SearchRun& run, ResultRows& rows,
                   ScopePanel& panel, Timers& timers, WindowPort& port, const ActionDeps& deps,
                   const std::function<SearchInstant()>& now) {
    for (const SearchAction& a : actions) {
        // Checked anew for each action, because an earlier one may have cleared the rows; a row
        // action past the end is then skipped.
        bool row_ok = a.row < rows.results.size();
        switch (a.tag) {
            case ActionTag::Open:
                if (row_ok)
                    port.open_path(rows.results[a.row].path);
                break;
            case ActionTag::Reveal:
                if (row_ok)
                    port.reveal_path(rows.results[a.row].path);
                break;
            case ActionTag::CopyPath:
                if (row_ok)
                    port.set_clipboard(rows.results[a.row].path);
                break;
            case ActionTag::CopyName:
                if (row_ok)
                    port.set_clipboard(file_name_of(rows.results[a.row].path));
                break;
            case ActionTag::CopyDir:
                if (row_ok)
                    port.set_clipboard(parent_dir_of(rows.results[a.row].path));
                break;
            case ActionTag::Cancel:
                cancel_search(run);
                break;
            case ActionTag::UiChanged:
                timers.ui_changed_at = now();
                break;
            case ActionTag::Search:
                // The noted time of the query change is dropped first, as the search starts right
                // here.
                timers.query_changed_at.reset();
                start_search(run, rows, input, settings.config, index, deps.content_run);
                break;
            case ActionTag::RefreshScopes:
                refresh_scope_options(panel, input, index, settings.config, deps.drives);
                break;
            case ActionTag::PickFolder:
                // A completed pick replaces settings.config, so later actions in the list work
                // with the new folders; a cancelled one changes nothing.
                pick_folder(settings, index, input, run, rows, panel, port, deps.drives);
                break;
        }
    }
}

}  // namespace doz::search
