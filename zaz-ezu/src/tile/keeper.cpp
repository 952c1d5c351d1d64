/*
 * Raises the tile again when a window of another process covers it. The thread waits until the
 * probe reports a change or the idle time runs out, then makes one check, which reads the tile's
 * id, parent and visibility afresh from the shared state.
 */
#include "tile/keeper.hpp"

#include <atomic>
#include <mutex>

#include "doz/os/sleep.hpp"

namespace doz::box {

bool keeper_check(TileProbe& probe, const TileShared& shared) {
    if (!shared.tile_visible.load())
        return false;
    const uint64_t tile = shared.tile_id.load();
    if (tile == 0)
        return false;
    const auto r = probe.window_rect(tile);
    if (!r)
        return false;
    // The middle of both edges: x 10 and width 5 give (10 + 15) / 2 = 12. Only this point is
    // tested, so a window over just a corner of the tile raises nothing.
    const dgui::IPoint centre{(r->x + r->x + r->w) / 2, (r->y + r->y + r->h) / 2};
    const auto top = probe.window_at(centre);
    if (!top || top->id == tile || !top->other_process)
        return false;
    // Inside the dock's window the tile is above the dock already.
    const uint64_t parent = shared.tile_parent.load();
    if (parent != 0 && (top->id == parent || top->client == parent))
        return false;
    probe.raise(tile);
    return true;
}

Result<Worker> start_tile_keeper(TileShared& shared, ProbeMaker make_probe) {
    auto waker = std::make_shared<ProbeWaker>();
    return spawn_worker(
        "tile keeper",
        [&shared, waker, make_probe = std::move(make_probe)](const StopFlag& stop) {
            auto made = make_probe();
            if (!made)
                return;  // no display: the tile has no window to keep either
            std::unique_ptr<TileProbe> probe = std::move(*made);
            waker->set(probe.get());
            while (!stop->load()) {
                probe->wait_for_change(kKeeperIdleMs);
                if (stop->load())
                    break;
                // Taken before the check, so the check's own time counts towards the cycle and a
                // burst of changes gives at most one check per cycle.
                const int64_t next = os::monotonic_nanos() + kTileCycleMs * 1'000'000LL;
                keeper_check(*probe, shared);
                os::sleep_until_monotonic(next);
            }
            waker->set(nullptr);
        },
        [waker] { waker->wake(); });
}

}  // namespace doz::box
