// The frame's keys.

#include "app/frame_keys.hpp"

#include <algorithm>

#include "app/search_start.hpp"
#include "app/settings_reload.hpp"

namespace doz::search {

namespace {

// Turns one frame's key flags into changes of mode, rows, panel and selection, and tells the
// caller whether the window should hide or end. Escape and Enter in the query field return early,
// so the later keys of that frame are not looked at. The other keys run in sequence on the same
// rows, so a mode switch takes effect before Enter, copy and navigation read them.
void set_content_mode(QueryInput& input, ResultRows& rows, Timers& timers, bool content,
                      SearchInstant now) {
    if (input.content_mode == content)
        return;
    input.content_mode = content;
    rows.clear();
    timers.ui_changed_at = now;
}

}  // namespace

KeyExit handle_keys(const FrameKeys& k, bool focus, QueryInput& input, ResultRows& rows,
                    SearchRun& run, ScopePanel& panel, Timers& timers, IndexState& index,
                    const SearchConfig& config, WindowPort& port,
                    const std::function<std::vector<DriveInfo>()>& drives,
                    const std::function<SearchInstant()>& now) {
    if (k.escape) {
        // One press does one thing: with the panel open during a search, the first Escape closes
        // the panel and the next one cancels the search.
        if (panel.open) {
            panel.open = false;
        } else if (run.searching) {
            cancel_search(run);
        } else if (config.activation.residency != "release") {
            return KeyExit::Hide;
        } else {
            return KeyExit::End;
        }
        return KeyExit::None;
    }
    if (k.ctrl_1)
        set_content_mode(input, rows, timers, false, now());
    if (k.ctrl_2)
        set_content_mode(input, rows, timers, true, now());
    if (k.ctrl_f)
        input.focus_query = true;
    if (k.ctrl_d) {
        panel.open = !panel.open;
        if (panel.open) {
            panel.x = panel.y = 0;
            refresh_scope_options(panel, input, index, config, drives);
        }
    }
    if (k.enter || k.ctrl_enter) {
        if (focus) {
            run.rerun_query = true;
            return KeyExit::None;
        }
        // With no selection Enter takes row 0; on an empty list 0 < 0 fails and nothing opens.
        size_t target = rows.selected.value_or(0);
        if (target < rows.results.size()) {
            if (k.ctrl_enter) {
                port.reveal_path(rows.results[target].path);
            } else {
                port.open_path(rows.results[target].path);
            }
        }
    }
    if (k.ctrl_c && !focus && rows.selected && *rows.selected < rows.results.size()) {
        port.set_clipboard(rows.results[*rows.selected].path);
        run.status = "已复制路径";
    }
    // The empty check also keeps size() - 1 from wrapping around.
    if (!rows.results.empty() && k.nav != FrameKeys::Nav::None) {
        size_t last = rows.results.size() - 1;
        // Without a selection, whichever navigation key comes first lands on row 0.
        if (!rows.selected) {
            rows.selected = 0;
        } else {
            size_t i = *rows.selected;
            switch (k.nav) {
                case FrameKeys::Nav::Up:
                    i = i == 0 ? 0 : i - 1;
                    break;
                case FrameKeys::Nav::Down:
                    i = std::min(i + 1, last);
                    break;
                case FrameKeys::Nav::PageUp:
                    // The index is unsigned, so it is compared before subtracting: row 4 goes to
                    // 0, row 14 to 4.
                    i = i < 10 ? 0 : i - 10;
                    break;
                case FrameKeys::Nav::PageDown:
                    i = std::min(i + 10, last);
                    break;
                case FrameKeys::Nav::None:
                    break;
            }
            rows.selected = i;
        }
        rows.scroll_to_selected = true;
    }
    return KeyExit::None;
}

}  // namespace doz::search
