#pragma once
// What the keeper and follower threads need of the desktop, in one interface so that
// their rules run against a fake in tests: the tile's rectangle, the window over a point,
// the taskbar's dock, raising and moving the tile, its owner, the trace log and the redraw
// request, and a wait that blocks until the screen's stacking or the dock changes.
//
// Threads: each probe belongs to the one thread that made it; wake() may come from any
// thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "ddesk/geometry.hpp"
#include "doz/error.hpp"
#include "layout/geometry.hpp"

namespace doz::box {

// The top-level window found over a point.
struct TopWindow {
    uint64_t id = 0;             // the screen's top-level window (a frame or an overlay)
    bool other_process = false;  // belongs to another program: none of this process's windows
    uint64_t client = 0;         // the client window in that frame; `id` when there is none
};

// The dock the box sits on, as one look found it.
struct TaskbarLook {
    enum class Kind { none, unreadable, found };
    Kind kind = Kind::none;
    uint64_t id = 0;
    dgui::IRect rect{};  // root pixels; found only
    DockEdge edge = DockEdge::bottom;
};

class TileProbe {
  public:
    // The real desktop on connections of the probe's own.
    static Result<std::unique_ptr<TileProbe>> create();
    virtual ~TileProbe() = default;

    // The screen's size in pixels.
    virtual dgui::IPoint screen_size() = 0;
    // The window's rectangle in root pixels; nullopt when it is gone or cannot be read.
    virtual std::optional<dgui::IRect> window_rect(uint64_t id) = 0;
    // The topmost mapped top-level window containing `p`; nullopt over the bare root.
    virtual std::optional<TopWindow> window_at(dgui::IPoint p) = 0;
    // The dock that serves as the taskbar (choose_dock of app/dock.hpp).
    virtual TaskbarLook taskbar() = 0;

    // Puts the window above every other one, without activating it.
    virtual void raise(uint64_t id) = 0;
    // Moves the window's top-left corner, keeping its size.
    virtual void move(uint64_t id, dgui::IPoint top_left) = 0;
    // The owner rules of the tile window: make the dock its owner (unless it is below the
    // screen or already is), or take the owner away; true when this call took it away.
    virtual void own_to_taskbar(uint64_t tile, const TaskbarLook& bar) = 0;
    virtual bool clear_owner(uint64_t tile) = 0;

    virtual void trace(std::string_view message) = 0;
    virtual void request_redraw() = 0;

    // Blocks until the stacking or the dock changes, wake() is called, or `timeout_ms`
    // pass.
    virtual void wait_for_change(int timeout_ms) = 0;
    virtual void wake() = 0;
};

// Reaches a thread's probe from the thread's handle, to end a wait at a stop: the thread
// sets it once it has made its probe and clears it before the probe goes. Any thread.
class ProbeWaker {
  public:
    void set(TileProbe* probe) {
        std::lock_guard lock(mu_);
        probe_ = probe;
    }
    void wake() {
        std::lock_guard lock(mu_);
        if (probe_)
            probe_->wake();
    }

  private:
    std::mutex mu_;
    TileProbe* probe_ = nullptr;  // guarded by mu_
};

}  // namespace doz::box
