#pragma once
// The taskbar follower: while an auto-hiding dock slides or shrinks away it takes the
// tile's owner away (tracing "tile owner cleared (bar moving)" once per removal), keeps
// the tile centred across the dock and asks the UI for frames, at most one per
// 16 ms, so that the update moves the tile along; once the dock has been still for
// 120 ms it gives the owner back. Without auto-hide it only keeps `bar_moving` clear.
//
// A tile held inside the dock's window is not moved: it goes with the dock.
//
// A dock that hides by shrinking (rather than sliding off its edge) counts as away while
// less than its full thickness, the largest seen, shows; until it has shown more than a
// sliver, the tile's size across the dock stands in for it.

#include <cstdint>

#include "doz/thread.hpp"
#include "tile/keeper.hpp"
#include "tile/tile_probe.hpp"
#include "tile/tile_shared.hpp"

namespace doz::box {

inline constexpr int kFollowerRestMs = 200;
inline constexpr int kBarSettleMs = 120;
inline constexpr int kFollowerRedrawMs = 16;
// A dock at most this high is shrunk away, not one to take the full height from.
inline constexpr int kShrunkDockPx = 4;

// The follower's rules, one look at a time; the thread supplies the waits and the clock.
class TileFollower {
  public:
    TileFollower(TileProbe& probe, TileShared& shared, int64_t start_ms);

    // Auto-hide is off (after the 200 ms wait): `bar_moving` clear, the last rectangle
    // forgotten.
    void rest();
    // One look at the dock (after an 8 ms wait).
    void look(int64_t now_ms);
    // Whether the next look must come after 8 ms rather than at the next change: there is
    // no rectangle to compare with, or the dock is moving.
    bool needs_next_look() const;

  private:
    void forget();

    TileProbe& probe_;
    TileShared& shared_;
    bool have_previous_ = false;
    dgui::IRect previous_{};
    int64_t last_change_ms_ = 0;
    int64_t last_redraw_ms_ = 0;
    uint64_t dock_ = 0;    // the dock the heights belong to
    int full_height_ = 0;  // the largest thickness seen of `dock_`
};

// Starts the follower thread ("taskbar follower") on its own probe; the handle owns its
// stop flag. Call once, from the UI thread; `make_probe` runs on the new thread.
Result<Worker> start_tile_follower(TileShared& shared, ProbeMaker make_probe = TileProbe::create);

}  // namespace doz::box
