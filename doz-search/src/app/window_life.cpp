// Showing, hiding and ending the window, and the ui table's save.

#include "app/window_life.hpp"

#include <algorithm>
#include <string>

#include "app/view_model.hpp"
#include "doz/config_store.hpp"
#include "index/snapshot.hpp"
#include "trace.hpp"

namespace doz::search {

void save_ui_state(const UiSave& ui_save, WindowPort& port) {
    // The lock is held until return, so no other holder of it can write between the reload and the
    // save. Without it nothing changes and the timers stay set.
    auto lock = doz::lock_config(search_config_path());
    if (!lock) {
        search_trace("cannot save search.toml: " + lock.error().message());
        return;
    }
    // Starts from the file, not from the settings in memory, which may be older; only the ui table
    // is overwritten below.
    SearchConfig fresh = load_search_config();
    SearchUiCfg& ui = fresh.ui;
    const QueryInput& input = ui_save.input;
    const ResultRows& rows = ui_save.rows;
    ui.last_mode = input.content_mode ? "content" : "name";
    ui.last_scope = scope_ui_text(input.scope);
    ui.last_category = input.category;
    ui.col_name_w = rows.col_widths.name;
    ui.col_path_w = rows.col_widths.path;
    ui.col_size_w = rows.col_widths.size;
    ui.sort_by = std::string(sort_column_key(rows.sort_column));
    ui.sort_desc = rows.sort_desc;
    if (auto r = port.window_rect(); r && port.rect_on_monitor(*r)) {
        // Size is stored in points but position in physical pixels: 1320 pixels wide at scale 1.5
        // gives 880, while 900 pixels gives 600 and is raised to 640.
        float scale = std::max(port.scale(), 1.0f);
        ui.window_w = std::max(float(r->w) / scale, 640.0f);
        ui.window_h = std::max(float(r->h) / scale, 480.0f);
        ui.window_x = r->x;
        ui.window_y = r->y;
    }
    auto saved = save_search_config(fresh);
    if (!saved) {
        search_trace("cannot save search.toml: " + saved.error().text());
        return;
    }
    // The settings in memory take over the reloaded config only once it is written, and the stamp
    // is read while the lock is still held.
    ui_save.settings.config = std::move(fresh);
    ui_save.settings.config_stamp = search_config_stamp();
    ui_save.timers.ui_changed_at.reset();
    ui_save.timers.geometry_changed_at.reset();
}

void show_near_cursor(WindowState& window, const SearchConfig& config, WindowPort& port) {
    PlacementInput in;
    in.show_on = config.activation.show_on;
    in.window_w = config.ui.window_w;
    in.window_h = config.ui.window_h;
    in.window_x = config.ui.window_x;
    in.window_y = config.ui.window_y;
    in.scale = std::max(port.scale(), 1.0f);
    in.pointer = port.cursor_pos();
    in.primary = port.primary_screen();
    port.show_at(place_window(in, port));
    window.rect = port.window_rect();
    window.hidden = false;
    window.hidden_by_toggle = false;
    window.hidden_at.reset();
}

void hide_window(WindowState& window, const UiSave& ui, WindowPort& port,
                 const std::function<SearchInstant()>& now, bool by_toggle) {
    // Must come before parking: a parked window has no rectangle, so its size and position would
    // not be saved.
    save_ui_state(ui, port);
    port.park();
    window.hidden = true;
    window.hidden_at = now();
    window.hidden_by_toggle = by_toggle;
}

void exit_window(WindowState& window, const UiSave& ui, IndexState& index, WindowPort& port) {
    save_ui_state(ui, port);
    save_snapshot_on_exit(index.handle);
    // Set before the close is asked for, so the flag already stands when the request arrives in a
    // later frame.
    window.exiting = true;
    port.post_close();
}

}  // namespace doz::search
