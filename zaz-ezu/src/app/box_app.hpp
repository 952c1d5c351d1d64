#pragma once
// The box's one application object: everything the box knows between frames, the item
// model and the owned parts of app/box_state.hpp (the panel's interaction, the drags, the
// panel window, the tile, the timers, the workers...), and the operations the update and
// the actions share. The window module makes it once on the UI thread and calls `update`
// every frame (app/update.hpp).
//
// Threads: the UI thread only. The tile threads see only tile/tile_shared.hpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/apply_action.hpp"
#include "app/box_port.hpp"
#include "app/box_state.hpp"
#include "app/box_types.hpp"
#include "host/host_files.hpp"
#include "look/palette.hpp"
#include "model/item_model.hpp"
#include "options/box_options_store.hpp"
#include "sys/desktop_icons.hpp"

namespace doz::box {

// File times can lag the clock reading taken before the write by a few milliseconds.
inline constexpr int64_t kShowSignalSlackMs = 20;
inline constexpr int64_t kToastLifeMs = 2600;
// Of which the last this many fade out.
inline constexpr int64_t kToastFadeMs = 380;

// Where the app finds its files and its start facts; tests point them elsewhere.
struct BoxEnv {
    std::filesystem::path data_dir;     // the data folder (box files)
    int64_t process_start_unix_ms = 0;  // the process start time
    // The slot file's dpi factor, cached (box_slot_cached when empty).
    std::function<std::optional<float>()> slot_cached;
    // Writes one trace line; box_trace when empty.
    std::function<void(std::string_view)> trace;
    // The desktop's icon layer, made only when the marker asks for a restore;
    // DesktopIcons::create when empty.
    std::function<std::unique_ptr<DesktopIcons>()> desktop_icons = {};
    // Gives the memory of a replaced listing back to the system; nothing when empty.
    std::function<void()> trim_memory = {};
};

// The per-frame record between the update and the panel view: the parts the view draws
// and edits, the ones it only reads, and this frame's facts in and results out.
struct PanelView {
    PanelView(PanelState& panel, ItemModel& model, IconState& icons, FrameTimers& timers,
              const PanelWindow& window, const Drags& drags, BoxPort& port)
        : panel(panel),
          model(model),
          icons(icons),
          timers(timers),
          window(window),
          drags(drags),
          port(port) {}

    PanelState& panel;
    ItemModel& model;
    IconState& icons;
    FrameTimers& timers;  // the delayed save the acrylic slider asks for
    const PanelWindow& window;
    const Drags& drags;
    BoxPort& port;  // the live modifiers, the clock and the redraw requests

    std::vector<DropArea> tab_drop_areas;
    std::vector<FolderDropArea> folder_drop_areas;
    std::optional<std::pair<std::filesystem::path, std::string>> drag_source;
    std::optional<std::string> drop_target_category;
    std::optional<std::filesystem::path> drop_target_folder;
    const BoxPalette* palette = nullptr;
    dgui::Rect panel_rect;        // panel-window-local points
    dgui::Rect header_drag_rect;  // in: the update's strip, panel-local
    dgui::Rect list_rect;         // out
    std::optional<dgui::Vec2> pointer;
    // The primary button as the frame's press rules took it, and where a press this frame
    // was made (panel-local): the window's own report when it has one, since in a slow frame
    // the pointer has moved on by the time the frame runs.
    bool primary_down = false;
    std::optional<dgui::Vec2> primary_pressed_at;
    std::optional<dgui::Rect> menu_rect;
    std::optional<dgui::Rect> scrollbar_rect;
    bool panel_open = false;
    bool files_over = false;
    // The desktop blurs behind the panel; without it the acrylic would be a dim grey.
    bool desktop_blurs = true;
    bool pinned = false;
    bool search_focused = false;
    bool input_blocked = false;
};

class BoxApp {
  public:
    // Construction in order: options, library, listings, start page, stamp, panel
    // position, show stamp, tile and its threads, settings, timers. Never fails.
    BoxApp(BoxPort& port, BoxEnv env);
    // The same over a model already listed (tests, benchmarks).
    BoxApp(BoxPort& port, BoxEnv env, ItemModel model);
    // The model's option save points back at this object.
    BoxApp(const BoxApp&) = delete;
    BoxApp& operator=(const BoxApp&) = delete;

    // Shows a toast, replacing any previous one.
    void set_toast(std::string text);

    // Opening a closed panel shows the last listings at once and asks for a reload; when
    // it is swapped in, new library files are shown on the Recent page. A pinned open
    // stays pinned. Both trace.
    void open_panel(bool pinned);
    void close_panel();

    // The box-owned options into organizer.toml (merging), and the file taken back after
    // an outside change.
    void save_box_options();
    void reload_box_options();
    // Runs one box action (app/apply_action.hpp).
    void apply_action(BoxAction action);
    // The window's last frame is over: hidden desktop icons come back when the marker
    // says the box owns them.
    void on_exit();

    // Re-reads the listings (ItemModel::reload_items) and notes the time.
    void reload_items();
    // The same on the listing worker; the frame keeps the last listings until
    // take_listings swaps the new ones in (at once when the read must stay here).
    void request_reload();
    // Swaps in a finished read, if any (once per frame).
    void take_listings();
    // Takes listing.open_before from the listing shown, when an opening asked for it: the update
    // does so in the frame after the opening, and any change of the listing before that
    // first.
    void note_open_listing();
    // BoxEnv::trim_memory, when there is one.
    void trim_memory();

    void trace(std::string_view message) const;

    // The panel view's record over this app's parts; the update fills in the frame.
    PanelView panel_view() { return {panel, model, icons, timers, window, drags, port}; }

    BoxPort& port;
    BoxEnv env;

    // Organizer state, listings, page, search, selection (org, organizer_stamp,
    // library_items, category_summaries, desktop_items, page, search, visible, expanded,
    // selection, anchor).
    ItemModel model;
    BoxOptionsBase options_base;  // the box-owned options as last read or written
    ActionServices services;

    // The state, by part.
    PanelState panel;
    Drags drags;
    IconState icons;
    PanelWindow window;
    BoxTile tile;
    TaskbarState taskbar;
    PressState press;
    FrameTimers timers;
    ListingState listing;
    Workers workers;

  private:
    // After a listing came in: the files new since the panel opened go to Recent.
    void after_listing();
};

}  // namespace doz::box
