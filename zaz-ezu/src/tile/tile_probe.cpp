/*
 * Implements the probe on the real desktop, answering the tile threads' questions from a screen
 * stack connection and passing owner, trace and redraw calls on to the shared tile functions. The
 * dock is searched for through the window manager's view once, then remembered with its edge and
 * read directly until its window is gone. Failures become an empty result or the unreadable kind,
 * so callers see no error objects. Raise, move and wait drop their results.
 */
#include "tile/tile_probe.hpp"

#include <algorithm>
#include <vector>

#include "layout/dock.hpp"

#include "ddesk/desktop_windows.hpp"
#include "ddesk/own_windows.hpp"
#include "ddesk/screen_stack.hpp"
#include "doz/os/process.hpp"
#include "host/host_files.hpp"
#include "tile/tile_shared.hpp"

namespace doz::box {
namespace {

class DesktopTileProbe final : public TileProbe {
  public:
    // The process id is read once here, as window_at compares it on each hit.
    explicit DesktopTileProbe(std::unique_ptr<dgui::ScreenStack> stack)
        : stack_(std::move(stack)), pid_(os::current_pid()) {}

    dgui::IPoint screen_size() override { return stack_->screen_size(); }

    std::optional<dgui::IRect> window_rect(uint64_t id) override {
        auto r = stack_->rect(id);
        if (!r)
            return std::nullopt;
        return *r;
    }

    std::optional<TopWindow> window_at(dgui::IPoint p) override {
        // A failed query and a point over the bare root both end as nullopt; the caller cannot
        // tell them apart.
        auto hit = stack_->topmost_at(p);
        if (!hit || !*hit)
            return std::nullopt;
        const dgui::StackHit& h = **hit;
        // A pid of 0 identifies nobody, so ownership is then decided by window id. Both the
        // top-level id and the client are compared, because a window of this process may sit
        // inside a window manager's frame whose id is not in the list.
        bool own = h.pid != 0 && h.pid == pid_;
        if (!own) {
            const auto mine = dgui::own_windows();
            own = std::find(mine.begin(), mine.end(), h.id) != mine.end() ||
                  std::find(mine.begin(), mine.end(), h.client) != mine.end();
        }
        return TopWindow{h.id, !own, h.client};
    }

    TaskbarLook taskbar() override {
        // The quick path for a dock already known. Only not_found drops it and starts a new
        // search; with another error the dock is kept, and the next look reads it again.
        if (dock_ != 0) {
            auto r = stack_->rect(dock_);
            if (r)
                return {TaskbarLook::Kind::found, dock_, *r, edge_};
            if (r.error().kind() != ErrorKind::not_found)
                return {TaskbarLook::Kind::unreadable};
            set_dock(0);
        }
        // The window manager's view is needed only to find the dock, so only the thread
        // that looks for one opens it.
        if (!desktop_) {
            // On failure desktop_ stays null, so the next look tries to open it again.
            auto made = dgui::DesktopWindows::create();
            if (!made)
                return {TaskbarLook::Kind::unreadable};
            desktop_ = std::move(*made);
        }
        auto all = desktop_->windows(
            {dgui::WindowFact::place, dgui::WindowFact::type, dgui::WindowFact::struts});
        if (!all)
            return {TaskbarLook::Kind::unreadable};
        const dgui::IPoint size = screen_size();
        const dgui::IRect screen{0, 0, size.x, size.y};
        std::vector<DockWindow> docks;
        for (const dgui::WindowInfo& w : *all) {
            // Unmapped docks are left out, as they have no place on the screen to sit on.
            if (w.type == dgui::WindowType::dock && w.viewable)
                docks.push_back({w.id, w.frame, w.struts});
        }
        const auto best = choose_dock(docks, screen);
        if (!best)
            return {TaskbarLook::Kind::none};
        // The edge is worked out from the search's frame and struts and then kept: the quick path
        // returns it unchanged until a new search. A dock whose edge cannot be told counts as a
        // bottom one.
        edge_ = dock_edge(docks[*best], screen).value_or(DockEdge::bottom);
        set_dock(docks[*best].id);
        // The later looks read the window itself; this one must read the same.
        auto r = stack_->rect(dock_);
        if (!r)
            return {TaskbarLook::Kind::unreadable};
        return {TaskbarLook::Kind::found, dock_, *r, edge_};
    }

    void raise(uint64_t id) override { (void)stack_->raise(id); }
    void move(uint64_t id, dgui::IPoint top_left) override { (void)stack_->move(id, top_left); }

    void own_to_taskbar(uint64_t tile, const TaskbarLook& bar) override {
        if (bar.kind != TaskbarLook::Kind::found)
            return;
        // Whether the dock is away is computed from the current screen size and the rectangle of
        // this look, so an auto-hidden dock is not made owner on old numbers.
        const dgui::IPoint size = screen_size();
        const OwnerDock dock{bar.id, dock_away(bar.rect, bar.edge, {0, 0, size.x, size.y})};
        tile_own_to_taskbar(tile, &dock);
    }
    bool clear_owner(uint64_t tile) override { return tile_clear_owner(tile); }

    void trace(std::string_view message) override { box_trace(message); }
    void request_redraw() override { redraw_from_thread(); }

    // The method returns nothing, so a caller cannot learn why the wait ended and has to look at
    // the desktop again.
    void wait_for_change(int timeout_ms) override { (void)stack_->wait_for_change(timeout_ms); }
    void wake() override { stack_->wake(); }

  private:
    // Changing dock_ through here keeps the watched window and the remembered one the same.
    void set_dock(uint64_t id) {
        dock_ = id;
        // The dock's own moves wake the wait too, whether or not a frame holds it.
        (void)stack_->watch(id);
    }

    std::unique_ptr<dgui::ScreenStack> stack_;
    std::unique_ptr<dgui::DesktopWindows> desktop_;  // made by the first dock search
    uint32_t pid_;
    // 0 while no dock is known, which sends taskbar() into a search.
    uint64_t dock_ = 0;
    DockEdge edge_ = DockEdge::bottom;
};

}  // namespace

// Fails when the screen stack cannot be opened, and hands that error on. The window manager's view
// is not opened here, so its failure shows later as an unreadable taskbar.
Result<std::unique_ptr<TileProbe>> TileProbe::create() {
    auto stack = DOZ_TRY(dgui::ScreenStack::create());
    return std::unique_ptr<TileProbe>(std::make_unique<DesktopTileProbe>(std::move(stack)));
}

}  // namespace doz::box
