#pragma once
// The box's state between frames in owned parts, each named by what it holds. BoxApp owns
// one of each (app/box_app.hpp); the update's passes and the panel view take only the
// parts they need, and the ones they only read as const.
//
// Plain values; UI thread only (the slot watch sets `FrameTimers::slot_news` from its own
// thread, and the workers' results come through their own channels).

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/batch_runner.hpp"
#include "app/box_types.hpp"
#include "app/panel_pointer.hpp"
#include "ddesk/icon_loader.hpp"
#include "doz/channel.hpp"
#include "host/host_files.hpp"
#include "layout/geometry.hpp"
#include "model/item_model.hpp"
#include "model/listing_reader.hpp"
#include "options/box_settings.hpp"
#include "sys/put_back.hpp"
#include "tile/tile_paint.hpp"

namespace doz::box {

// Rectangle of the panel view's drop areas, panel-local points.
struct DropArea {
    Page page;
    dgui::Rect rect;
};
struct FolderDropArea {
    std::filesystem::path folder;
    dgui::Rect rect;
};

// The panel's interaction: the open dialog (rename, new folder...) and menu, the toast,
// the list's and the tab strip's scroll, a tab pressed or dragged, the search field's
// focus, and the actions the view queued for the update.
struct PanelState {
    std::vector<BoxAction> pending_actions;
    std::optional<BoxDialog> dialog;
    std::optional<OpenMenu> menu;
    std::optional<Toast> toast;
    float scroll = 0;
    std::optional<float> scrollbar_drag;
    std::optional<TabDrag> tab_drag;
    std::optional<TabPress> tab_press;
    float tab_scroll = 0, tab_scroll_target = 0;
    // The tab the strip last scrolled into view.
    std::string tab_scrolled_key;
    bool focus_search = false;
    bool search_focused = false;
    // Esc emptied the search this frame: the view takes the keyboard from its edit.
    bool search_escaped = false;
};

// The panel's drags: an item dragged out of the list and its ghost, a drop sent to
// another program's window, files of another program over the panel or the tile, and the
// drop areas and targets the view paints.
struct Drags {
    std::optional<DragState> item;
    DragGhostRef ghost;
    // How many items the drop sent to another program's window carries, until it answered.
    std::optional<size_t> drop_out_items;
    bool files_hovered = false;
    // Another program's drag rests on the tile: it counts as hovering the tile, whatever
    // the open mode, so the drop can reach the panel.
    bool over_tile = false;
    std::optional<std::filesystem::path> target_folder;
    std::optional<std::string> target_category;
    std::vector<DropArea> tab_areas;
    std::vector<FolderDropArea> folder_areas;
};

// The item icons: the cache the rows draw from and its loader off this thread.
struct IconState {
    std::map<std::string, std::optional<uint64_t>> cache;
    // Looks the cache's new keys up off this thread.
    dgui::IconLoader loader{"zaz-box-icons"};
    size_t at_trim = 0;  // the cache's size at the last trim it asked for
};

// The panel window: its id, whether it is open and pinned, where it stands and the
// frame's geometry, the header's pointer, the scale, the show signal and the state last
// traced.
struct PanelWindow {
    uint64_t id = 0;  // 0 until found
    bool prepared = false;
    float scale = 1.0f;
    // The frame's tile, panel and header rectangles, once a frame has placed them.
    std::optional<PanelGeometry> geometry;
    bool ui_shown = true;
    std::optional<dgui::Vec2> pos;  // a moved panel's place; unset: at the tile
    dgui::Vec2 origin{0, 0};        // the window's top-left, screen points
    PanelPointer pointer;           // header_press, header_drag, pressed_edge, resize, last click
    PanelPlacement placement;
    std::optional<dgui::Rect> menu_rect, scrollbar_rect;  // screen points
    bool open = false;
    bool pinned = false;
    bool desktop_blurs = false;  // asked of the desktop each time the panel opens
    uint64_t show_stamp_ms = 0;
    bool show_seen = false;
    std::array<uint8_t, 4> traced_state{2, 2, 2, 2};
};

// The tile window's record (the pixels' state lives in `paint`), and the dock facts it
// traced.
struct BoxTile {
    bool exists = false;
    bool placed = false;
    dgui::IRect rect{0, 0, 1, 1};
    TilePaintState paint;
    bool shown = false;
    // The tile floats (no dock was found); said once each time it starts to.
    bool floats = false;
    std::optional<float> traced_anchor;
};

// What the box knows of the taskbar: the button size from the host's settings and the
// slot file.
struct TaskbarState {
    float button_size = 44;
    BoxSettingsReader settings_reader;
    std::optional<SlotInfo> slot;
    BoxSlotReader slot_reader;
};

// The button and Esc across frames: their last states, who owns the press, and the
// hover-open and leave-close clocks.
struct PressState {
    bool traced_down = false;
    bool was_down = false, esc_was_down = false;
    bool window_down = false;  // the panel window's last press not yet released
    bool inside = false, busy = false;
    // The frame whose polled Esc edge acted; the window's key event of that press, which
    // arrives in the same frame or the next, is then skipped.
    std::optional<uint64_t> esc_polled_frame;
    std::optional<int64_t> hover_open_since, outside_since;
    // A tile click closed the panel: hovering opens it again only after the pointer has
    // left the tile, so the click is not undone a moment later.
    bool hover_open_held = false;
};

// The frame timers (monotonic ms of the last run; nullopt: never, so due), the frame
// count and the last pacing request.
struct FrameTimers {
    std::optional<int64_t> enum_windows_at, slot_read_at;
    // The slot file is read when a watch heard it change (slot_news, set from the
    // watch's thread) or, without a watch (slot_heard false), on its timer.
    std::shared_ptr<std::atomic<bool>> slot_news = std::make_shared<std::atomic<bool>>(true);
    bool slot_heard = false;
    int64_t stamp_polled_at = 0, host_alive_at = 0, ui_saved_at = 0;
    std::optional<int64_t> save_requested_at;
    // The last frame-pacing request (ms), for tests and benchmarks.
    int last_redraw_ms = 0;
    uint64_t frames = 0;
};

// The listing's bookkeeping beside the model: its age, and the library as it was when
// the panel opened, until the reload asked for then is in.
struct ListingState {
    int64_t loaded_at = 0;  // monotonic ms of the last reload_items or read asked for
    std::optional<ItemModel::PathKeys> open_before;
    bool open_before_due = false;
};

// The workers off the UI thread and what their finished jobs call.
struct Workers {
    ListingReader listing;
    BatchRunner batch;  // collects, put-backs and moves under way, and what waits for them
    doz::Sender<PutBackRequest> desk_place_tx;  // to "rud-uriz-adazu"
    // What a worker's finished job calls (the port's waker); made by the first frame.
    std::shared_ptr<const std::function<void()>> ready_hook;
};

}  // namespace doz::box
