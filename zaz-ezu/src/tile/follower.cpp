/*
 * Makes the tile go along with an auto-hiding dock. The thread waits, then takes one look at a
 * time; a look compares the dock's rectangle with the last one, and a difference decides whether
 * the dock is away, whether the tile keeps its owner and where it sits. Only the shared state is
 * seen by other threads; the follower's own fields stay on its thread and need no lock.
 */
#include "tile/follower.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "doz/os/clock.hpp"
#include "doz/os/sleep.hpp"
#include "layout/dock.hpp"

namespace doz::box {

TileFollower::TileFollower(TileProbe& probe, TileShared& shared, int64_t start_ms)
    : probe_(probe),
      shared_(shared),
      last_change_ms_(start_ms),
      // So that the first change asks for a frame at once.
      last_redraw_ms_(start_ms - 20) {}

void TileFollower::forget() {
    have_previous_ = false;
}

void TileFollower::rest() {
    shared_.bar_moving.store(false);
    forget();
}

bool TileFollower::needs_next_look() const {
    return !have_previous_ || shared_.bar_moving.load();
}

void TileFollower::look(int64_t now_ms) {
    const TaskbarLook bar = probe_.taskbar();
    if (bar.kind == TaskbarLook::Kind::none) {
        shared_.bar_moving.store(false);
        forget();
        dock_ = 0;
        full_height_ = 0;
        return;
    }
    // A failed reading changes nothing, bar_moving and the settle time included, so the next good
    // look carries on from the last one.
    if (bar.kind == TaskbarLook::Kind::unreadable)
        return;
    if (bar.id != dock_) {
        dock_ = bar.id;
        full_height_ = 0;
        forget();
    }
    const bool across_y = edge_horizontal(bar.edge);
    const int thickness = dock_thickness(bar.rect, bar.edge);
    full_height_ = std::max(full_height_, thickness);
    const uint64_t tile = shared_.tile_id.load();

    // Settling runs from the last change: if that was at 1000 ms, a moving dock gives the owner
    // back at the first look from 1120 ms on.
    if (have_previous_ && bar.rect == previous_) {
        if (shared_.bar_moving.load() && now_ms - last_change_ms_ >= kBarSettleMs) {
            shared_.bar_moving.store(false);
            probe_.own_to_taskbar(tile, bar);
        }
        return;
    }
    previous_ = bar.rect;
    have_previous_ = true;
    last_change_ms_ = now_ms;

    const std::optional<dgui::IRect> tile_rect =
        tile != 0 ? probe_.window_rect(tile) : std::nullopt;
    // A dock first seen shrunk has not shown its thickness yet: the tile, made to sit on
    // it, stands in for it.
    int full_height = full_height_;
    // A dock first seen 2 px thick with a tile 44 px across counts as 44 thick. This stays out of
    // full_height_, which holds only measured sizes.
    if (full_height <= kShrunkDockPx && tile_rect)
        full_height = std::max(full_height, across_y ? tile_rect->h : tile_rect->w);

    const dgui::IPoint screen = probe_.screen_size();
    // Up to two pixels may be missing before the dock counts as away: of 48, 46 showing is still
    // there and 45 is not.
    if (dock_on_screen(bar.rect, bar.edge, {0, 0, screen.x, screen.y}) < full_height - 2) {
        shared_.bar_moving.store(true);
        if (tile != 0 && probe_.clear_owner(tile))
            probe_.trace("tile owner cleared (bar moving)");
    } else {
        shared_.bar_moving.store(false);
        probe_.own_to_taskbar(tile, bar);
    }

    // A tile inside the dock's window moves with the dock; another one is kept centred
    // across it.
    if (tile_rect && shared_.tile_parent.load() == 0) {
        dgui::IPoint to{tile_rect->x, tile_rect->y};
        int& at = across_y ? to.y : to.x;
        const int wanted = across_y ? bar.rect.y + (bar.rect.h - tile_rect->h) / 2
                                    : bar.rect.x + (bar.rect.w - tile_rect->w) / 2;
        // A dock at y 1040 of height 40 centres a tile of height 30 at 1045; being off by 1 px is
        // left alone.
        if (std::abs(wanted - at) >= 2) {
            at = wanted;
            probe_.move(tile, to);
        }
    }
    // Looks 8 ms apart ask for a frame every second time: at 0 and 16, not at 8.
    if (now_ms - last_redraw_ms_ >= kFollowerRedrawMs) {
        probe_.request_redraw();
        last_redraw_ms_ = now_ms;
    }
}

Result<Worker> start_tile_follower(TileShared& shared, ProbeMaker make_probe) {
    auto waker = std::make_shared<ProbeWaker>();
    return spawn_worker(
        "taskbar follower",
        [&shared, waker, make_probe = std::move(make_probe)](const StopFlag& stop) {
            auto made = make_probe();
            if (!made)
                return;
            std::unique_ptr<TileProbe> probe = std::move(*made);
            waker->set(probe.get());
            TileFollower follower(*probe, shared, os::monotonic_millis());
            int64_t next_ns = os::monotonic_nanos();
            while (!stop->load()) {
                if (!shared.taskbar_autohide.load()) {
                    os::sleep_ms_precise(kFollowerRestMs);
                    follower.rest();
                    next_ns = os::monotonic_nanos();
                    continue;
                }
                // A still dock is looked at again when it or the stacking changes (the
                // look then comes at once); a moving one every 8 ms.
                if (!follower.needs_next_look())
                    probe->wait_for_change(kFollowerRestMs);
                // A late cycle restarts from now instead of catching up: due at 108 ms but reached
                // at 300, the look comes at once.
                next_ns =
                    std::max<int64_t>(next_ns + kTileCycleMs * 1'000'000LL, os::monotonic_nanos());
                os::sleep_until_monotonic(next_ns);
                if (stop->load())
                    break;
                follower.look(os::monotonic_millis());
            }
            // Cleared before the probe is destroyed at the end of the lambda, so the waker is not
            // left with a stale pointer.
            waker->set(nullptr);
        },
        [waker] { waker->wake(); });
}

}  // namespace doz::box
