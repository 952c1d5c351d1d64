/*
 * Holds the one TileShared instance and the two hooks, and applies the owner rules on top of them.
 * The recorded owner is what both owner functions decide by, so repeated calls do not reach the
 * hook.
 */
#include "tile/tile_shared.hpp"

#include <fmt/format.h>

#include "host/host_files.hpp"

namespace doz::box {

namespace {
std::atomic<void (*)()> g_redraw{nullptr};
std::atomic<TileOwnerHook> g_owner{nullptr};
}  // namespace

TileShared& tile_shared() {
    static TileShared s;
    return s;
}

void redraw_from_thread() {
    // The hook is loaded once into h, so the pointer tested is the pointer called even if another
    // thread replaces it.
    if (auto h = g_redraw.load())
        h();
}

void set_redraw_hook(void (*hook)()) {
    g_redraw.store(hook);
}

void set_tile_owner_hook(TileOwnerHook hook) {
    g_owner.store(hook);
}

void tile_own_to_taskbar(uint64_t tile, const OwnerDock* dock) {
    if (tile == 0 || dock == nullptr || dock->id == 0)
        return;
    if (dock->away)
        return;  // an auto-hidden dock off its edge
    TileShared& s = tile_shared();
    // Compares with the recorded owner, not the window's real one, so a newly made tile window
    // needs tile_owner set back to 0 first.
    if (s.tile_owner.load() == dock->id)
        return;
    if (auto h = g_owner.load())
        h(tile, dock->id);
    const uint64_t prev = s.tile_owner.exchange(dock->id);
    box_trace(fmt::format("tile owner -> {} prev={}", int64_t(dock->id), int64_t(prev)));
}

bool tile_clear_owner(uint64_t tile) {
    if (tile == 0)
        return false;
    // The swap to 0 comes before the hook: of two threads clearing at once, the second reads 0 and
    // leaves.
    if (tile_shared().tile_owner.exchange(0) == 0)
        return false;
    if (auto h = g_owner.load())
        h(tile, 0);
    return true;
}

}  // namespace doz::box
