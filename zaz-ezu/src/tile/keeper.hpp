#pragma once
// The tile keeper: puts the tile back on top whenever a window of another program covers
// its centre. It checks at once when the screen's stacking changes and sleeps between
// changes, every check at least 8 ms after the one before.

#include <cstdint>
#include <functional>
#include <memory>

#include "doz/thread.hpp"
#include "tile/tile_probe.hpp"
#include "tile/tile_shared.hpp"

namespace doz::box {

inline constexpr int kTileCycleMs = 8;
// Between changes the keeper still looks this often, for a change it was not told of.
inline constexpr int kKeeperIdleMs = 1000;

// One check: true when it raised the tile. Nothing happens while the tile is meant to be
// hidden, has no window or cannot be read, or when the window over its centre is the
// tile itself, one of this process's or the dock whose window holds the tile.
bool keeper_check(TileProbe& probe, const TileShared& shared);

// Starts the keeper thread ("tile keeper") on its own probe. The returned handle owns the
// thread's stop flag: dropping it stops the thread within a wait. Call once, from the
// UI thread; `make_probe` runs on the new thread (tests pass a fake).
using ProbeMaker = std::function<Result<std::unique_ptr<TileProbe>>()>;
Result<Worker> start_tile_keeper(TileShared& shared, ProbeMaker make_probe = TileProbe::create);

}  // namespace doz::box
