/*
 * Decides where dragged things land: items dragged out of the panel's list, and files another
 * program drops on the panel. A drag starts by recording its item and ghost, each update turns the
 * cursor into a target category or folder, and the release becomes an action, a drop on another
 * window, a toast or nothing. A drop on another window is answered later, so its item count stays
 * in Drags until the outcome is polled. Hit tests use the area lists in Drags, folders before
 * tabs, so those lists must match the current layout.
 */
#include "app/drag_drop.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/box_app.hpp"
#include "dad/paths.hpp"
#include "doz/utf8.hpp"

namespace doz::box {

namespace fs = std::filesystem;

namespace {

// The cursor in panel-local points; nullopt when it cannot be read.
std::optional<dgui::Vec2> local_cursor(BoxPort& port, const PanelWindow& window) {
    const auto px = port.poll_input().pointer_px;
    if (!px)
        return std::nullopt;
    // Pixels become screen points before the origin, itself in points, is taken off: x = 300 px at
    // scale 1.5 is 200 points, and with an origin of 120 gives 80.
    return dgui::Vec2{float(px->x) / window.scale - window.origin.x,
                      float(px->y) / window.scale - window.origin.y};
}

// The first match wins. The result points into `folder_areas`, so it must not be kept once that
// list changes.
const FolderDropArea* folder_at(const Drags& drags, const dgui::Vec2& q) {
    for (const auto& a : drags.folder_areas)
        if (contains_closed(a.rect, {q.x, q.y}))
            return &a;
    return nullptr;
}

const DropArea* tab_at(const Drags& drags, const dgui::Vec2& q) {
    for (const auto& a : drags.tab_areas)
        if (contains_closed(a.rect, {q.x, q.y}))
            return &a;
    return nullptr;
}

// The Desktop, All and Recent tabs give nullopt just as empty space does, so a caller cannot tell
// them apart here.
std::optional<std::string> category_at(const Drags& drags, const dgui::Vec2& q) {
    const DropArea* t = tab_at(drags, q);
    if (t && t->page.kind == Page::Kind::Category)
        return t->page.key;
    return std::nullopt;
}

// The items a drag of `path` moves: the selection when the item is part of a selection
// of two or more, else the item alone.
Paths drag_targets(const ItemModel& model, const fs::path& path) {
    const auto& sel = model.selection;
    if (sel.size() >= 2 && sel.count(path) > 0)
        return model.selection_paths();
    return {path};
}

// True when `folder` lies under one of `items`: with /a/b dragged, /a/b/c is refused as a target,
// since a folder cannot move into its own subtree.
bool inside_any(const fs::path& folder, const Paths& items) {
    return std::any_of(items.begin(), items.end(),
                       [&](const fs::path& p) { return dad::path_starts_with(folder, p); });
}

void clear_targets(Drags& drags) {
    drags.target_category.reset();
    drags.target_folder.reset();
}

// Over another program's window that takes dropped files, the items go to it as a drop
// asking for a move: it decides where they land. The desktop, our own windows and
// windows that take no files keep the put-back. False: not such a window.
bool drop_on_other_window(BoxApp& app, dgui::IPoint px, const Paths& items) {
    const auto hit = app.port.window_at(px);
    if (!hit || hit->own || !app.port.takes_file_drops(hit->id, px))
        return false;
    // A count still set means the last drop has no outcome yet, and nothing new is sent. The
    // result is still true, so the caller does not fall back to putting the items on the desktop.
    if (app.drags.drop_out_items || !app.port.send_file_drop(hit->id, px, items)) {
        app.set_toast("上一次拖放还没有结束，项目未移动");
        return true;
    }
    app.drags.drop_out_items = items.size();
    app.trace(fmt::format("drop sent to window {} items={}", hit->id, items.size()));
    return true;
}

}  // namespace

bool all_children_of(const Paths& paths, const fs::path& folder) {
    return std::all_of(paths.begin(), paths.end(), [&](const fs::path& p) {
        // The root directory is its own parent, so it is ruled out explicitly. An empty list
        // counts as true.
        return p.has_parent_path() && p.parent_path() != p &&
               dad::paths_equal(p.parent_path(), folder);
    });
}

void drop_files(BoxApp& app, const Paths& dropped) {
    if (dropped.empty())
        return;
    const auto q = local_cursor(app.port, app.window);
    if (!q) {
        app.apply_action(act::Collect{std::nullopt, dropped});
    } else if (const FolderDropArea* f = folder_at(app.drags, *q)) {
        // On the Desktop page a folder row is no target for incoming files, which go to the
        // library without a category; update_drop_targets marks no folder there either.
        if (app.model.page.kind == Page::Kind::Desktop)
            app.apply_action(act::Collect{std::nullopt, dropped});
        else
            app.apply_action(act::MoveInto{dropped, f->folder});
    } else {
        app.apply_action(act::Collect{category_at(app.drags, *q), dropped});
    }
    clear_targets(app.drags);
}

void update_drop_targets(Drags& drags, const ItemModel& model, const PanelWindow& window,
                         BoxPort& port) {
    const auto q = local_cursor(port, window);
    if (!q || (!drags.item && !drags.files_hovered)) {
        clear_targets(drags);
        return;
    }
    drags.target_category = category_at(drags, *q);
    const FolderDropArea* f = folder_at(drags, *q);
    drags.target_folder.reset();
    if (!f)
        return;
    if (drags.item) {
        // The whole drag set is tested, not just the grabbed item, so a folder under another
        // selected item is not offered.
        if (!inside_any(f->folder, drag_targets(model, drags.item->path)))
            drags.target_folder = f->folder;
    } else if (model.page.kind != Page::Kind::Desktop) {
        drags.target_folder = f->folder;
    }
}

void start_item_drag(BoxApp& app, const fs::path& path, const std::string& key) {
    // The worker readies the desktop's view before the drop; a gone worker is ignored.
    (void)app.workers.desk_place_tx.send(PutBackWarmUp{});
    auto ghost = std::make_shared<DragGhost>();
    ghost->path = path;
    // The row's entry gives the icon's type: a visible row first, else the library's.
    const dad::LibraryEntry* entry = nullptr;
    for (const auto& row : app.model.visible)
        if (same_path(row.entry->path, path)) {
            entry = row.entry.get();
            break;
        }
    // The item may have no visible row; if the library lacks it too, the ghost keeps an empty
    // extension and counts as a file.
    if (!entry)
        for (const auto& e : *app.model.library_items)
            if (same_path(e.path, path)) {
                entry = &e;
                break;
            }
    if (entry) {
        ghost->ext = entry->ext;
        ghost->is_dir = entry->is_dir;
    }
    {
        std::lock_guard lock(ghost->mu);
        // A name that is not valid UTF-8 still gets a readable label, while `path` keeps the exact
        // bytes for the move.
        ghost->label = doz::decode_utf8_lossy(path.filename().native());
    }
    app.drags.item = DragState{path, key, app.port.steady_ms()};
    app.drags.ghost = std::move(ghost);
    app.panel.menu.reset();
}

// Called with the current button state. A release earlier than kDragMinMs leaves the drag in
// place, and a later call ends it where the pointer is then.
void end_item_drag_if_released(BoxApp& app, bool primary_down) {
    if (!app.drags.item || primary_down ||
        app.port.steady_ms() - app.drags.item->started_ms < kDragMinMs)
        return;
    // The state is taken out before anything acts on it, so every path below, early returns
    // included, leaves no drag or ghost behind.
    const DragState d = std::move(*app.drags.item);
    app.drags.item.reset();
    app.drags.ghost.reset();
    const auto px = app.port.poll_input().pointer_px;
    if (!px || !app.window.geometry)
        return;
    // `p` is in screen points, as the panel's rectangle and the put-back position are; the area
    // lists need the panel-local `q` made further down.
    const dgui::Vec2 p{float(px->x) / app.window.scale, float(px->y) / app.window.scale};
    const Paths targets = drag_targets(app.model, d.path);
    const fs::path& library = app.model.org.library;
    // One item outside the library is enough, so a mixed selection is treated as coming from the
    // desktop.
    const bool outside = std::any_of(targets.begin(), targets.end(), [&](const fs::path& t) {
        return !dad::path_starts_with(t, library);
    });
    const dgui::Rect& panel = app.window.geometry->panel;
    const dgui::Rect grown{panel.x0 - kDropTolerancePt, panel.y0 - kDropTolerancePt,
                           panel.x1 + kDropTolerancePt, panel.y1 + kDropTolerancePt};
    // The rectangle is widened on each side, so a release just past the panel's edge still counts
    // as inside and does not throw the items onto the desktop.
    if (!contains_closed(grown, {p.x, p.y})) {
        if (drop_on_other_window(app, *px, targets)) {
            clear_targets(app.drags);
            return;
        }
        if (outside)
            app.set_toast("这些项目已经在桌面");
        else
            app.apply_action(act::PutBackAt{p, targets});
        clear_targets(app.drags);
        return;
    }
    const dgui::Vec2 q{p.x - app.window.origin.x, p.y - app.window.origin.y};
    if (const FolderDropArea* f = folder_at(app.drags, q)) {
        // Nothing happens when every item is already directly in that folder, or when the folder
        // lies under one of them.
        if (!all_children_of(targets, f->folder) && !inside_any(f->folder, targets))
            app.apply_action(act::MoveInto{targets, f->folder});
    } else if (const DropArea* t = tab_at(app.drags, q)) {
        switch (t->page.kind) {
            case Page::Kind::Desktop:
                // Dropping on the Desktop tab names no position, unlike a release outside the
                // panel, which passes the point.
                if (!outside)
                    app.apply_action(act::PutBackAt{std::nullopt, targets});
                break;
            case Page::Kind::All:
            case Page::Kind::Recent:
                // Neither tab names a category, so items already in the library have nothing to
                // change.
                if (outside)
                    app.apply_action(act::Collect{std::nullopt, targets});
                break;
            case Page::Kind::Category:
                // The order matters: items from outside are collected first, then items nested in
                // a library folder are turned down, and only direct children of the library get a
                // new category, unless the tab is the one the drag began with.
                if (outside)
                    app.apply_action(act::CollectIntoCategory{targets, t->page.key});
                else if (!all_children_of(targets, library))
                    app.set_toast("文件夹内的项目不能直接归入分类");
                else if (t->page.key != d.key)
                    app.apply_action(act::AssignCategory{targets, t->page.key});
                break;
        }
    }
    clear_targets(app.drags);
}

// Meant to be polled: it returns at once while no drop is pending or the answer has not come.
void take_drop_outcome(BoxApp& app) {
    if (!app.drags.drop_out_items)
        return;
    const auto out = app.port.file_drop_outcome();
    if (!out)
        return;
    const size_t n = *app.drags.drop_out_items;
    // Clearing the count lets the next drop be sent. The port hands the outcome out once, so it
    // must be used here.
    app.drags.drop_out_items.reset();
    const char* name = "";
    switch (*out) {
        case dgui::DropOutcome::moved:
            name = "moved";
            // Only a move takes the items away from their old place, so only this case reloads the
            // listing.
            app.request_reload();
            app.set_toast(fmt::format("已移到其他窗口 {} 项", n));
            break;
        case dgui::DropOutcome::copied:
            name = "copied";
            app.set_toast(fmt::format("对方窗口复制了 {} 项，原项目保留", n));
            break;
        case dgui::DropOutcome::refused:
            name = "refused";
            app.set_toast("对方窗口没有接收这些项目，项目未移动");
            break;
        case dgui::DropOutcome::no_answer:
            name = "no answer";
            app.set_toast("对方窗口没有回应，项目未移动");
            break;
        case dgui::DropOutcome::failed:
            name = "failed";
            app.set_toast("拖放没有完成，项目未移动");
            break;
    }
    app.trace(fmt::format("drop outcome: {}", name));
}

dgui::Vec2 ghost_position(int cursor_x_px, int cursor_y_px, float scale) {
    return {float(cursor_x_px) / scale + kGhostOffsetX, float(cursor_y_px) / scale + kGhostOffsetY};
}

// A label 100 points wide gives 100 + 27 + 22 = 149, unless kGhostMaxCapsule is smaller.
float ghost_capsule_width(float label_width) {
    return std::min(label_width + 27 + 22, kGhostMaxCapsule);
}

// Icon and label are copied under the lock, so the caller can paint without holding it. The first
// call sees a count of 0 and returns a hidden frame, the second sees 1 and shows it. The count
// stops at the maximum instead of wrapping to 0, and a ghost at that value stays hidden.
GhostFrame next_ghost_frame(DragGhost& ghost) {
    std::lock_guard lock(ghost.mu);
    GhostFrame f{ghost.icon, ghost.label, false};
    const uint32_t n = ghost.frames;
    if (n != std::numeric_limits<uint32_t>::max())
        ghost.frames = n + 1;
    f.visible = n != 0 && n != std::numeric_limits<uint32_t>::max();
    return f;
}

}  // namespace doz::box
