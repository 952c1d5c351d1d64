#pragma once
// The process-wide tile state shared by the UI thread, the tile's event handler and the
// keeper and follower threads: atomics only, plus the two hooks the window module
// installs (the redraw request and the owner setter).
//
// Threads: any thread.

#include <atomic>
#include <cstdint>

namespace doz::box {

struct TileShared {
    std::atomic<uint64_t> tile_id{0};     // the tile's native window id; 0 none
    std::atomic<uint64_t> tile_owner{0};  // the dock last made its owner; 0 none
    // The auto-hiding dock whose window holds the tile as a child; 0 a top-level tile.
    std::atomic<uint64_t> tile_parent{0};
    std::atomic<bool> keeper_started{false};
    std::atomic<bool> bar_moving{false};
    std::atomic<bool> tile_clicked{false};
    std::atomic<bool> tile_hover_flag{false};
    std::atomic<bool> tile_right_clicked{false};
    std::atomic<bool> tile_visible{false};
    std::atomic<bool> taskbar_autohide{false};
};

TileShared& tile_shared();

// Asks the UI for a new frame; does nothing until the window module set the hook.
void redraw_from_thread();
void set_redraw_hook(void (*hook)());

// Sets (dock != 0) or clears the owner of the tile window; installed by the window
// module, a no-op before.
using TileOwnerHook = void (*)(uint64_t tile, uint64_t dock);
void set_tile_owner_hook(TileOwnerHook hook);

// The dock as the owner rules need it: its id, and whether it is away (less than 4 pixels
// of it show on the screen).
struct OwnerDock {
    uint64_t id = 0;
    bool away = false;
};

// Makes the dock the tile's owner unless there is no tile or dock, the dock is away or it
// already is; traces
// "tile owner -> {} prev={}".
void tile_own_to_taskbar(uint64_t tile, const OwnerDock* dock);

// Removes the owner when one was set (exchanged, so only one caller acts); true when
// this call removed it.
bool tile_clear_owner(uint64_t tile);

}  // namespace doz::box
