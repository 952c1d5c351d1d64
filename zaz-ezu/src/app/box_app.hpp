#pragma once
// The box's one application object: everything the box knows between frames (the item
// model, the panel's interaction state, the window and tile geometry, the timers) and the
// operations the update and the actions share. The window module makes it once on the
// UI thread and calls `update` every frame (app/update.hpp).
//
// Threads: the UI thread only. The tile threads see only tile/tile_shared.hpp.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/apply_action.hpp"
#include "app/batch_runner.hpp"
#include "app/box_port.hpp"
#include "app/box_types.hpp"
#include "app/panel_pointer.hpp"
#include "ddesk/icon_loader.hpp"
#include "doz/channel.hpp"
#include "host/host_files.hpp"
#include "layout/geometry.hpp"
#include "look/palette.hpp"
#include "model/item_model.hpp"
#include "model/listing_reader.hpp"
#include "options/box_options_store.hpp"
#include "options/box_settings.hpp"
#include "sys/desktop_icons.hpp"
#include "sys/put_back.hpp"
#include "tile/tile_paint.hpp"

namespace doz::box {

// File times can lag the clock reading taken before the write by a few milliseconds.
inline constexpr int64_t kShowSignalSlackMs = 20;
inline constexpr int64_t kToastLifeMs = 2600;
// Of which the last this many fade out.
inline constexpr int64_t kToastFadeMs = 380;

// The tile window's record (the pixels' state lives in `paint`).
struct BoxTile {
    bool exists = false;
    bool placed = false;
    dgui::IRect rect{0, 0, 1, 1};
    TilePaintState paint;
    bool shown = false;
};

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

// Rectangle of the panel view's drop areas, panel-local points.
struct DropArea {
    Page page;
    dgui::Rect rect;
};
struct FolderDropArea {
    std::filesystem::path folder;
    dgui::Rect rect;
};

// The per-frame record between the update and the panel view.
struct PanelView {
    std::vector<DropArea> tab_drop_areas;
    std::vector<FolderDropArea> folder_drop_areas;
    std::optional<std::pair<std::filesystem::path, std::string>> drag_source;
    std::optional<std::string> drop_target_category;
    std::optional<std::filesystem::path> drop_target_folder;
    class BoxApp* app = nullptr;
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
    // After a listing came in: the files new since the panel opened go to Recent.
    void after_listing();
    // Takes open_before from the listing shown, when an opening asked for it: the update
    // does so in the frame after the opening, and any change of the listing before that
    // first.
    void note_open_listing();
    // BoxEnv::trim_memory, when there is one.
    void trim_memory();

    void trace(std::string_view message) const;

    BoxPort& port;
    BoxEnv env;

    // Organizer state, listings, page, search, selection (org, cfg, organizer_stamp,
    // library_items, category_summaries, desktop_items, page, search, visible, expanded,
    // selection, anchor).
    ItemModel model;
    int64_t items_loaded_at = 0;  // monotonic ms of the last reload_items or read asked for
    ListingReader listing_reader;
    BatchRunner batch;  // collects, put-backs and moves under way, and what waits for them
    // The library as it was when the panel opened, until the reload asked for then is in.
    std::optional<ItemModel::PathKeys> open_before;
    bool open_before_due = false;
    BoxOptionsBase options_base;  // the box-owned options as last read or written
    ActionServices services;
    doz::Sender<PutBackRequest> desk_place_tx;  // to "rud-uriz-adazu"
    std::optional<int64_t> save_requested_at;
    std::string tab_scrolled_key;

    // Panel interaction.
    std::vector<BoxAction> pending_actions;
    std::optional<BoxDialog> dialog;
    std::optional<OpenMenu> menu;
    std::optional<Toast> toast;
    float scroll = 0;
    std::optional<float> scrollbar_drag;
    std::optional<TabDrag> tab_drag;
    std::optional<TabPress> tab_press;
    float tab_scroll = 0, tab_scroll_target = 0;
    bool focus_search = false;
    bool search_focused = false;
    // Esc emptied the search this frame: the view takes the keyboard from its edit.
    bool search_escaped = false;
    std::map<std::string, std::optional<uint64_t>> icon_cache;
    // Looks the icon cache's new keys up off this thread.
    dgui::IconLoader icon_loader{"zaz-box-icons"};
    size_t icons_at_trim = 0;  // the icon cache's size at the last trim it asked for
    std::vector<DropArea> tab_drop_areas;
    std::vector<FolderDropArea> folder_drop_areas;

    // Window, tile and panel geometry.
    uint64_t panel_id = 0;  // the panel window, 0 until found
    bool window_prepared = false;
    float scale = 1.0f;
    float taskbar_button_size = 44;
    BoxSettingsReader settings_reader;
    std::optional<SlotInfo> slot;
    BoxSlotReader slot_reader;
    std::optional<float> traced_anchor;
    // The tile floats (no dock was found); said once each time it starts to.
    bool tile_floats = false;
    BoxTile tile;
    std::optional<PanelGeometry> tile_geometry;
    bool ui_shown = true;
    std::optional<dgui::Vec2> panel_pos;
    dgui::Vec2 panel_origin{0, 0};
    PanelPointer pointer;  // header_press, header_drag, pressed_edge, resize, last click
    PanelPlacement placement;
    std::optional<dgui::Rect> menu_rect, scrollbar_rect;
    bool panel_open = false;
    bool panel_pinned = false;
    uint64_t show_stamp_ms = 0;
    bool show_seen = false;
    bool lbutton_traced = false;
    bool lbutton_was_down = false, esc_was_down = false;
    bool window_primary_down = false;  // the panel window's last press not yet released
    bool press_inside = false, press_busy = false;
    // The frame whose polled Esc edge acted; the window's key event of that press, which
    // arrives in the same frame or the next, is then skipped.
    std::optional<uint64_t> esc_polled_frame;
    std::array<uint8_t, 4> traced_state{2, 2, 2, 2};
    std::optional<int64_t> hover_open_since, outside_since;
    // A tile click closed the panel: hovering opens it again only after the pointer has
    // left the tile, so the click is not undone a moment later.
    bool hover_open_held = false;
    bool desktop_blurs = false;  // asked of the desktop each time the panel opens

    // Drags and drops.
    std::optional<DragState> drag;
    DragGhostRef drag_ghost;
    // How many items the drop sent to another program's window carries, until it answered.
    std::optional<size_t> drop_out_items;
    bool files_hovered = false;
    // Another program's drag rests on the tile: it counts as hovering the tile, whatever
    // the open mode, so the drop can reach the panel.
    bool drag_over_tile = false;
    std::optional<std::filesystem::path> drop_target_folder;
    std::optional<std::string> drop_target_category;

    // Frame timers (monotonic ms of the last run; nullopt: never, so due).
    std::optional<int64_t> enum_windows_at, slot_read_at;
    // The slot file is read when a watch heard it change (slot_news, set from the
    // watch's thread) or, without a watch (slot_heard false), on its timer.
    std::shared_ptr<std::atomic<bool>> slot_news = std::make_shared<std::atomic<bool>>(true);
    bool slot_heard = false;
    int64_t stamp_polled_at = 0, host_alive_at = 0, ui_saved_at = 0;
    // The last frame-pacing request (ms), for tests and benchmarks.
    int last_redraw_ms = 0;
    // What a worker's finished job calls (the port's waker); made by the first frame.
    std::shared_ptr<const std::function<void()>> ready_hook;
    uint64_t frames = 0;
};

}  // namespace doz::box
