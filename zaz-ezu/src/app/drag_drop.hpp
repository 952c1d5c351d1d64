#pragma once
// The panel's two kinds of drag: files from the file manager dropped on the panel, and
// the panel's own items dragged out of its list (followed by polling the button and the
// cursor, since the drop usually happens outside the panel window). Both end in an item
// operation chosen by where the drop lands: a folder row, a category tab, the panel, the
// desktop, or another program's window that takes dropped files (which is handed them).
//
// Threads: the UI thread, inside the frame's update.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/box_port.hpp"
#include "app/box_state.hpp"
#include "app/box_types.hpp"

namespace doz::box {

class BoxApp;

// A drag shorter than this never drops, so a quick click stays a click.
inline constexpr int64_t kDragMinMs = 90;
// The panel counts as hit this far outside its edge.
inline constexpr float kDropTolerancePt = 6;

// True when every path's parent is `folder` (true for no paths).
bool all_children_of(const Paths& paths, const std::filesystem::path& folder);

// The files dropped this frame: into the folder row, the category tab or the library
// under the cursor. Clears the drop targets.
void drop_files(BoxApp& app, const Paths& dropped);

// The folder row and category tab under the pointer while files hover or an item is
// dragged, for the view to paint.
void update_drop_targets(Drags& drags, const ItemModel& model, const PanelWindow& window,
                         BoxPort& port);

// The view reported an item pressed and moved: the drag and its ghost begin.
void start_item_drag(BoxApp& app, const std::filesystem::path& path, const std::string& key);

// The button is up after at least kDragMinMs: the dragged items land where the cursor is.
void end_item_drag_if_released(BoxApp& app, bool primary_down);

// The answer of the other program's window a drag ended over: a move reloads the
// listings; every answer is told in a toast.
void take_drop_outcome(BoxApp& app);

// The ghost window: its outer position for a cursor (pixels) at a scale, and what one of
// its frames shows. It stays hidden in its first frame, before it stands at the pointer.
inline constexpr float kGhostOffsetX = -158, kGhostOffsetY = -22;
inline constexpr float kGhostWidth = 316, kGhostHeight = 44;
inline constexpr float kGhostMaxCapsule = 300;
inline constexpr float kGhostLabelMax = 220;
dgui::Vec2 ghost_position(int cursor_x_px, int cursor_y_px, float scale);
// The capsule's width for a label of that width (already cut at kGhostLabelMax).
float ghost_capsule_width(float label_width);
struct GhostFrame {
    std::optional<uint64_t> icon;
    std::string label;
    bool visible = false;
};
// Counts the frame under the ghost's lock.
GhostFrame next_ghost_frame(DragGhost& ghost);

}  // namespace doz::box
