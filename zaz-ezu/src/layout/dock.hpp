#pragma once
// Which dock window stands for the taskbar, the screen edge it lies on, how much of it
// shows, and whether it hides itself: rules over what the desktop reports of its docks,
// free of any window system. Rectangles are physical pixels of the root.
//
// Pure, except DockHistory, which belongs to the one thread that feeds it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ddesk/desktop_windows.hpp"
#include "layout/geometry.hpp"

namespace doz::box {

// Less than this many pixels of a dock on the screen: it is away (hidden).
inline constexpr int kDockAwayPx = 4;

// What the desktop reports of one dock window.
struct DockWindow {
    uint64_t id = 0;
    dgui::IRect frame;
    std::optional<dgui::Struts> struts;
};

// The screen edge the dock lies on: of the edges its rectangle touches, the one it
// reserves space at, else the one along its longer side (bottom before top, left before
// right). nullopt for a dock that touches no edge along its length or has no area.
std::optional<DockEdge> dock_edge(const DockWindow& dock, const dgui::IRect& screen);

// The space it reserves at that edge, pixels; 0 without struts.
int dock_strut(const std::optional<dgui::Struts>& struts, DockEdge edge);

// The dock that serves as the taskbar: one on the bottom edge first, then the top, the
// left and the right; on one edge the longest. An index into `docks`; nullopt when none
// lies on an edge.
std::optional<size_t> choose_dock(std::span<const DockWindow> docks, const dgui::IRect& screen);

// The dock's thickness across its edge, and how much of that lies on the screen.
int dock_thickness(const dgui::IRect& frame, DockEdge edge);
int dock_on_screen(const dgui::IRect& frame, DockEdge edge, const dgui::IRect& screen);
inline bool dock_away(const dgui::IRect& frame, DockEdge edge, const dgui::IRect& screen) {
    return dock_on_screen(frame, edge, screen) < kDockAwayPx;
}

// Whether a dock hides itself, learnt from what it does rather than from one look: it
// has been seen away or shrunk (more than 2 pixels thinner on the screen than the
// thickest it showed), or it reserves less than the thickness it shows. A dock that
// reserves its full size while shown and shrinks its strut with itself while hidden
// (tint2's follow_size) so counts from its first hiding on, and stays counted. Another
// dock window starts afresh.
class DockHistory {
  public:
    void see(uint64_t id, DockEdge edge, const dgui::IRect& frame, int strut_px,
             const dgui::IRect& screen);
    bool autohides() const { return seen_hidden_ || strut_short_; }

  private:
    uint64_t id_ = 0;
    int thickest_ = 0;
    bool seen_hidden_ = false;
    bool strut_short_ = false;  // at the last look
};

}  // namespace doz::box
